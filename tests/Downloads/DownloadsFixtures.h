#pragma once

// A client of the in-process fake bridge with projects, for the Downloads tests.

#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "Projects/ProjectsState.h"

#include <QJsonArray>
#include <QJsonObject>
#include <memory>

namespace DownloadsTest {

inline std::unique_ptr<Remote> clientOf(const FakeBridge &bridge)
{
    auto remote = std::make_unique<Remote>(QStringLiteral("p"));
    remote->setEndpoint(bridge.endpoint());
    remote->setToken(QStringLiteral("secret"));
    return remote;
}

// Publishes a connection state as the connection driver would.
inline void setConnected(Remote &remote, bool connected)
{
    remote.connectionStateChanged(connected ? BridgeConnectionDriver::State::connected()
                                            : BridgeConnectionDriver::State::disconnected());
}

inline QJsonObject project(const QString &id, const QString &name, const QString &path = {},
                           const QString &kind = QStringLiteral("folder"))
{
    return {{"id", id}, {"name", name}, {"path", path.isEmpty() ? QStringLiteral("/p/") + id : path}, {"kind", kind}};
}

inline void setProjects(Remote &remote, const QList<QJsonObject> &projects)
{
    remote.projects().applyProjects(projects);
}

inline QJsonObject artifact(const QString &id, bool latest = false)
{
    return {{"id", id},         {"name", id + QStringLiteral(".deb")},
            {"kind", "deb"},    {"version", "1.0"},
            {"build", "1"},     {"relativePath", QStringLiteral("dist/") + id + QStringLiteral(".deb")},
            {"modified", 60.0}, {"latest", latest}};
}

inline FakeBridge::Reply catalogue(const QList<QJsonObject> &artifacts, const QJsonObject &version = {})
{
    QJsonArray list;
    for (const auto &each : artifacts)
        list.append(each);
    return FakeBridge::Reply::json({{"artifacts", list}, {"projectVersion", version}});
}

} // namespace DownloadsTest
