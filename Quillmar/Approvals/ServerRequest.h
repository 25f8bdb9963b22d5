#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// A request of the agent that waits for the user's answer, one element of the bridge's "pending" list.
// It is kept as it came and read key by key: a missing key or a value of another type reads as empty,
// so that no request is refused for its shape.
class ServerRequest
{
public:
    ServerRequest() = default;
    // Implicit: any object of the list is a request.
    ServerRequest(QJsonObject object) : m_object(std::move(object)) {}

    const QJsonObject &object() const { return m_object; }
    // "id" as the bridge sent it (a number or a text); the empty text when it sent none.
    QJsonValue id() const;
    QString method() const;
    QJsonObject params() const;
    // "threadId" of the parameters.
    QString thread() const;

    bool operator==(const ServerRequest &) const = default;

private:
    QJsonObject m_object;
};
