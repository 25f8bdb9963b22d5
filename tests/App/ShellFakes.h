#pragma once

#include "Fleet/BridgeFleet.h"
#include "LocalHost/HostFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// A fleet that records what the main windows start instead of connecting, and reports the pending
// requests a test gives it.
class RecordingFleet : public BridgeFleet
{
public:
    QList<HostedRequest> pending;
    QStringList calls;

    int count(const QString &call) const { return int(calls.count(call)); }

    void start() override { calls.append(QStringLiteral("startFleet")); }
    void reconnectAll() override { calls.append(QStringLiteral("reconnectAll")); }
    QList<HostedRequest> pendingRequests() override { return pending; }

    static HostedRequest request(const QString &profileID, const QString &method)
    {
        return {profileID, QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("id"), 1}}};
    }
    static HostedRequest question(const QString &profileID)
    {
        return request(profileID, QStringLiteral("item/tool/requestUserInput"));
    }
    static HostedRequest approval(const QString &profileID)
    {
        return request(profileID, QStringLiteral("item/commandExecution/requestApproval"));
    }
};

// Puts the bridge runtime in the test's bridge home, or takes it away; returns whether that worked.
inline bool setBridgeRuntimeInstalled(bool installed)
{
    const auto python = bridgeHome() + QStringLiteral("/.venv/bin/python");
    if (!installed)
        return !QFileInfo::exists(python) || QFile::remove(python);
    QFile file(python);
    return QDir().mkpath(QFileInfo(python).absolutePath()) && file.open(QIODevice::WriteOnly);
}
