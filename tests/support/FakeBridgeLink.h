#pragma once

#include "BridgeClient/BridgeLink.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// A part's bridge for its tests: connection state the test sets, requests answered from a script and
// recorded, and the same event table a client dispatches with.
class FakeBridgeLink : public BridgeLink
{
public:
    struct Call
    {
        QString path;
        std::optional<QJsonObject> body;
        // "method" of an "/rpc" body; empty for other routes.
        QString method;
        // The time-out asked for; none: the route's default.
        std::optional<double> timeout;
    };

    // ---- State the test sets ----
    QString profile = QStringLiteral("p");
    QString identity;
    QString build = QStringLiteral("62");
    QString machine;
    QString address = QStringLiteral("http://127.0.0.1:19876");
    bool hasToken = true;
    bool isConnected = false;
    bool isConnecting = false;

    // ---- What the parts did ----
    QList<Call> calls;
    QString error;
    QString connectionMessage;

    // Answers by route, and for "/rpc" by method; a call without an answer fails as a refusal.
    QHash<QString, QJsonObject> answers;
    // When set, answers every call in place of `answers`; it may throw.
    std::function<QJsonObject(const Call &call)> answer;

    // One element of an "/events" reply's "events" list.
    void dispatchEvent(const QJsonObject &element) const;
    void applySnapshot(const QJsonObject &reply) const;
    // The recorded calls' routes, "/rpc" ones as "rpc <method>".
    QStringList steps() const;

    const QString &profileID() const override { return profile; }
    const QString &bridgeID() const override { return identity; }
    const QString &bridgeBuild() const override { return build; }
    const QString &machineName() const override { return machine; }
    const QString &endpoint() const override { return address; }
    bool paired() const override { return hasToken; }
    bool connected() const override { return isConnected; }
    bool connectionWorking() const override { return isConnecting; }
    // Takes the build and identity as they come.
    void applyHealth(const QJsonObject &health) override;
    void setBridgeBuild(const QString &value) override { build = value; }
    // The fleet's project-link preparation, when the test installs one.
    std::function<QCoro::Task<void>(QString thread, QString text)> projectHook;
    std::function<QCoro::Task<void>(QString thread, QString text)> projectReferenceHook() const override
    {
        return projectHook;
    }

    QCoro::Task<QJsonObject> request(QString path, std::optional<QJsonObject> body = std::nullopt,
                                     std::optional<double> timeout = std::nullopt,
                                     CancellationToken cancel = {}) override;
    QCoro::Task<BridgeReply> fetchAttachment(QString path, qint64 limit) override;

    void setError(const QString &text) override { error = text; }
    void setConnectionMessage(const QString &message) override { connectionMessage = message; }

    void onEvent(const QString &method, EventStage stage, EventHandler handler) override;
    void onSnapshot(SnapshotHandler handler) override;

private:
    QJsonObject answerFor(const Call &call) const;

    EventTable m_events;
    QList<SnapshotHandler> m_snapshotHandlers;
};
