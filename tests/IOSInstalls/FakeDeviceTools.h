#pragma once

// The device tools as the installer's hooks, answering from records a test sets: devicectl-shaped
// device records and app query replies.

#include "Core/Async.h"
#include "IOSInstalls/DeviceTools.h"
#include "IOSInstalls/MobileInstallError.h"
#include "IOSInstalls/MobileInstaller.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <memory>
#include <optional>

inline QJsonObject record(const QString &id, const QString &name, bool paired, bool withUdid = true,
                          const QString &type = QStringLiteral("iPhone"))
{
    QJsonObject hardware{{"reality", "physical"}, {"deviceType", type}};
    if (withUdid)
        hardware.insert("udid", "00008110-" + id.right(12));
    return QJsonObject{{"identifier", id},
                       {"hardwareProperties", hardware},
                       {"connectionProperties", QJsonObject{{"pairingState", paired ? "paired" : "unpaired"},
                                                            {"state", "connected"},
                                                            {"transportType", "wired"}}},
                       {"deviceProperties", QJsonObject{{"name", name}}}};
}

inline QJsonObject apps(const QJsonArray &entries)
{
    return QJsonObject{{"info", QJsonObject{{"outcome", "success"}}}, {"result", QJsonObject{{"apps", entries}}}};
}

inline QJsonObject app(const QString &version, const QString &build)
{
    QJsonObject entry{{"bundleIdentifier", "com.brennock.Quillmar"}};
    if (!version.isNull())
        entry.insert("version", version);
    if (!build.isNull())
        entry.insert("bundleVersion", build);
    return entry;
}

// The device tools as hooks: answers the installer's commands from fields the test sets, records them,
// and can hold the app query until the test lets it go.
struct FakeDeviceTools
{
    QJsonArray records;
    QHash<QString, QJsonObject> appReplies;
    std::optional<QString> listFailure;
    std::optional<QString> installFailure;
    // After the install, the device answers with this reply.
    std::optional<QJsonObject> afterInstall;
    std::shared_ptr<AsyncEvent> holdQuery;
    QList<QStringList> calls;
    QStringList wirelessCalls;

    DeviceTools::Command command()
    {
        return [this](QStringList arguments, int timeout) -> QCoro::Task<QJsonObject> {
            calls.append(arguments);
            Q_UNUSED(timeout);
            if (arguments.value(0) == u"list") {
                if (listFailure)
                    throw MobileInstallError(*listFailure);
                co_return QJsonObject{{"info", QJsonObject{{"outcome", "success"}}},
                                      {"result", QJsonObject{{"devices", records}}}};
            }
            if (arguments.value(1) == u"info") {
                if (holdQuery) {
                    const auto hold = holdQuery;
                    co_await *hold;
                }
                co_return appReplies.value(arguments.value(4), apps({}));
            }
            if (arguments.value(1) == u"install") {
                if (installFailure)
                    throw MobileInstallError(*installFailure);
                if (afterInstall)
                    appReplies.insert(arguments.value(4), *afterInstall);
                co_return QJsonObject{{"info", QJsonObject{{"outcome", "success"}}}};
            }
            if (arguments.value(0) == u"manage") {
                for (int i = 0; i < records.size(); ++i) {
                    auto r = records[i].toObject();
                    if (r["identifier"] == arguments.value(3)) {
                        auto connection = r["connectionProperties"].toObject();
                        connection["pairingState"] = "paired";
                        r["connectionProperties"] = connection;
                        records[i] = r;
                    }
                }
                co_return QJsonObject{{"info", QJsonObject{{"outcome", "success"}}}};
            }
            throw MobileInstallError(QStringLiteral("unexpected"));
        };
    }
    DeviceTools::WirelessCommand wireless()
    {
        return [this](QString identifier) -> QCoro::Task<void> {
            wirelessCalls.append(identifier);
            co_return;
        };
    }
    // An installer over these hooks whose payload, if any, must carry `build`.
    std::unique_ptr<MobileInstaller> makeInstaller(std::optional<QString> payloadFolder, const QString &build,
                                                   UserDefaults *store)
    {
        MobileInstaller::Setup setup;
        setup.payloadFolder = std::move(payloadFolder);
        setup.expectedBuild = build;
        setup.command = command();
        setup.wirelessCommand = wireless();
        setup.preferences = store;
        return std::make_unique<MobileInstaller>(std::move(setup));
    }
    QStringList verbs() const
    {
        QStringList verbs;
        for (const auto &call : calls)
            verbs.append(call.value(0) + u' ' + call.value(1));
        return verbs;
    }
};
