#pragma once

// A relay host for tests: the host controller on the fake record store, a test clock for its pauses and
// heartbeat, an in-process bridge on a free loopback port and a state folder of its own; with domain verbs
// for what a client leaves in the host's zone.

#include "CloudRelay/CloudBridgeHostController.h"
#include "CloudRelay/CloudRelay.h"
#include "Core/Json.h"
#include "FakeBridge.h"
#include "FakeCloudStore.h"
#include "ManualClock.h"
#include "Platform/UserDefaults.h"
#include "RelayTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <memory>

class RelayHostRig
{
public:
    static inline const QString bridgeID = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // A bound for a cycle that hangs, not for speed: a cycle of tens of megabytes under the sanitizers on a
    // loaded machine takes well over half a minute.
    static constexpr int cycleWaitMs = 240'000;

    std::shared_ptr<FakeCloudStore> store = std::make_shared<FakeCloudStore>();
    std::unique_ptr<CloudBridgeTransport> transport = std::make_unique<CloudBridgeTransport>(store, store->timer());
    ManualClock clock;
    FakeBridge bridge;
    QTemporaryDir state{QDir::tempPath() + QStringLiteral("/quillmar-host-XXXXXX")};
    // Who holds the bridge's port, as the host's ownership check reads it.
    std::shared_ptr<LoopbackOwnership> owner = std::make_shared<LoopbackOwnership>(LoopbackOwnership::Ours);
    // Runs once when the bridge next answers "/health": a test changes the world between the check and
    // the forwards of a cycle here.
    std::shared_ptr<std::function<void()>> onHealth = std::make_shared<std::function<void()>>();
    std::shared_ptr<QJsonObject> health = std::make_shared<QJsonObject>(
        QJsonObject{{QStringLiteral("name"), QStringLiteral("Quillmar")}, {QStringLiteral("bridgeID"), bridgeID}});
    std::unique_ptr<CloudBridgeHostController> host;

    RelayHostRig()
    {
        writeToken(QByteArrayLiteral("local-secret\n"));
        bridge.route("GET", QStringLiteral("/health"), [health = health, onHealth = onHealth](const auto &) {
            if (auto once = std::exchange(*onHealth, {}))
                once();
            return FakeBridge::Reply::json(*health);
        });
        bridge.route("GET", QStringLiteral("/settings"),
                     FakeBridge::Reply::json({{QStringLiteral("name"), QStringLiteral("Studio")}}));
        host = makeHost();
    }

    ~RelayHostRig()
    {
        host.reset();
        transport.reset();
    }

    // Another controller on the same computer: the same state folder and bridge (a relaunch, a second copy).
    std::unique_ptr<CloudBridgeHostController> makeHost()
    {
        CloudBridgeHostController::Options options;
        options.transport = transport.get();
        options.clock = &clock;
        options.port = bridge.port();
        options.stateFilePath = [folder = state.path()](const QString &name) {
            return folder + name.mid(QStringLiteral(".state").size());
        };
        options.portOwner = [owner = owner](quint16) { return *owner; };
        return std::make_unique<CloudBridgeHostController>(options);
    }

    QString zone() const { return cloudZoneName(bridgeID); }
    QString relayFolder() const { return state.filePath(QStringLiteral("icloud-relay")); }
    QString receiptPath(const QString &name) const { return relayFolder() + QLatin1Char('/') + name + ".json"; }
    void writeToken(const QByteArray &token) const
    {
        QFile file(state.filePath(QStringLiteral("pairing-token")));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(token);
    }

    // Turns hosting on and waits for the first cycle.
    bool start()
    {
        UserDefaults::standard().setBool(cloudHostEnabledKey, true);
        QSignalSpy ended(host.get(), &CloudBridgeHostController::cycleEnded);
        host->startIfEnabled();
        return ended.wait(cycleWaitMs);
    }

    // Lets the loop's 5-second pause pass and waits for the cycle that follows.
    bool nextCycle()
    {
        QSignalSpy ended(host.get(), &CloudBridgeHostController::cycleEnded);
        clock.advance(CloudBridgeHostController::cyclePause);
        return ended.count() > 0 || ended.wait(cycleWaitMs);
    }

    // ---- What a client leaves in the zone ----

    struct Request
    {
        QString name = QStringLiteral("request-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        QString path = QStringLiteral("/queue/submit");
        QString method = QStringLiteral("POST");
        QString state = QStringLiteral("pending");
        QByteArray input = R"({"id":"q1","text":"hello"})";
        // Seconds from the store's now; none leaves "expiresAt" out.
        std::optional<int> expiresIn = 120;
        std::optional<QByteArray> output;
        std::optional<qint64> code;
    };

    CloudRecordID recordID(const QString &name) const { return {zone(), name}; }

    void put(const Request &request)
    {
        valueOf(store->backing().saveZone(zone()));
        CloudRecord record(cloudExchangeRecordType, recordID(request.name));
        record.set(QStringLiteral("path"), request.path);
        record.set(QStringLiteral("method"), request.method);
        record.set(QStringLiteral("state"), request.state);
        if (request.expiresIn)
            record.set(QStringLiteral("expiresAt"), store->now().addSecs(*request.expiresIn));
        if (request.code)
            record.set(QStringLiteral("code"), *request.code);
        std::optional<TemporaryAsset> output;
        if (request.output) {
            output.emplace(*request.output);
            record.set(QStringLiteral("output"), CloudAsset::file(output->path()));
        }
        valueOf(saveWithAsset(&store->backing(), record, QStringLiteral("input"), request.input));
    }

    CloudRecord record(const QString &name) { return valueOf(store->backing().fetchRecord(recordID(name))); }
    QString stateOf(const QString &name) { return record(name).string(QStringLiteral("state")).value_or(QString()); }
    std::optional<qint64> codeOf(const QString &name) { return record(name).integer(QStringLiteral("code")); }
    QByteArray outputOf(const QString &name) { return readCloudAsset(record(name), QStringLiteral("output")); }

    std::optional<CloudRelayReceipt> receipt(const QString &name) const
    {
        QFile file(receiptPath(name));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return CloudRelayReceipt::fromJson(file.readAll());
    }
    void writeReceipt(const QString &name, const CloudRelayReceipt &receipt) const
    {
        QDir().mkpath(relayFolder());
        QFile file(receiptPath(name));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(compactJson(receipt.toJson()));
    }
};
