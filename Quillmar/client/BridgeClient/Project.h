#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// One project folder known to a bridge; identified in lists by its id.
struct Project
{
    QString id;
    QString name;
    // The folder's path on the bridge's computer.
    QString path;
    // The bridge's kind word, kept as reported.
    QString kind;
    std::optional<QString> originBridgeID;
    std::optional<QString> group;

    QJsonObject toJson() const;
    // Nothing when a required key is missing or null, or any of the six keys holds a non-string.
    static std::optional<Project> fromJson(const QJsonValue &value);

    // The cached list form: a JSON array of projects, readable only as a whole.
    static QByteArray encodeList(const QList<Project> &projects);
    static std::optional<QList<Project>> decodeList(const QByteArray &data);

    bool operator==(const Project &other) const = default;
};

size_t qHash(const Project &project, size_t seed = 0);
