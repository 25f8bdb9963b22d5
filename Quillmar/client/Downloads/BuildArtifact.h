#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QTimeZone>

// One downloadable build in a project's catalogue on a bridge; lists key their rows by `id`. Read from
// the bridge's entry key by key: a missing or mistyped key gives the field's empty value, never a failure.
struct BuildArtifact
{
    QString id;
    QString name;
    // "mac", "ios" and "ios-app" have a meaning of their own; any other kind is kept as the bridge wrote it.
    QString kind;
    QString version;
    QString build;
    // Relative to the project's folder ("relativePath").
    QString path;
    QDateTime modified = QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc());
    bool latest = false;
    QString bundleIdentifier;
    bool iosDeviceBuild = false;

    static BuildArtifact fromJson(const QJsonObject &entry);
    QJsonObject toJson() const;

    // "<kind> · Version <version> · Build <build>", "unknown" for an empty version or build.
    QString kindLabel() const;

    bool operator==(const BuildArtifact &other) const = default;
};
