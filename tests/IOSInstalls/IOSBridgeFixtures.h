#pragma once

// A connected client of the in-process fake bridge, for the tests of the bridge-side iOS installs.

#include "ConnectedFakeClient.h"
#include "Downloads/BuildArtifact.h"

#include <QJsonArray>
#include <QJsonObject>
#include <memory>

namespace IOSBridgeTest {

inline BuildArtifact iosBuild(const QString &id, const QString &bundle, bool device = true,
                              const QString &kind = QStringLiteral("ios"))
{
    BuildArtifact artifact;
    artifact.id = id;
    artifact.name = id;
    artifact.kind = kind;
    artifact.version = QStringLiteral("2.1");
    artifact.build = QStringLiteral("57");
    artifact.path = QStringLiteral("Builds/") + id + QStringLiteral(".ipa");
    artifact.bundleIdentifier = bundle;
    artifact.iosDeviceBuild = device;
    return artifact;
}

inline QJsonArray arrayOf(const QList<QJsonObject> &objects)
{
    QJsonArray list;
    for (const auto &each : objects)
        list.append(each);
    return list;
}

} // namespace IOSBridgeTest
