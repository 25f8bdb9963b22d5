#include "CloudRelay/CloudRelaySelfTest.h"

#include "BridgeClient/BridgeReply.h"
#include "BridgeClient/BridgeURLRequest.h"
#include "CloudRelay/CloudBridgeTransport.h"
#include "CloudRelay/CloudRelay.h"
#include "CloudRelay/CloudStore.h"
#include "Core/Async.h"
#include "Platform/UserDefaults.h"

#include <QJsonDocument>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
const QString requestPath = QStringLiteral("/queue/submit");
const QByteArray requestBody = R"({"id":"synthetic-request","text":"Synthetic transport check"})";
const QByteArray fixtureReply = R"({"online":true,"fixture":true})";
constexpr double clientTimeout = 35;
constexpr int hostFetches = 15;
constexpr std::chrono::milliseconds hostPause(2000);

struct ClientOutcome
{
    std::optional<CloudBridgeReply> reply;
    std::exception_ptr error;
    AsyncEvent done;
};

QCoro::Task<void> playClient(QPointer<CloudBridgeTransport> transport, QString hostID,
                             std::shared_ptr<ClientOutcome> outcome)
{
    try {
        outcome->reply = co_await requireAlive(transport)->send(hostID, requestPath, requestBody, clientTimeout);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done.fire();
}

// Claims one pending exchange record and writes the fixture reply into it, as a host would.
QCoro::Task<void> answer(std::shared_ptr<CloudStore> store, CloudRecord record)
{
    if (record.string(CloudExchangeField::path) != requestPath)
        throw cloudError(QStringLiteral("Unexpected diagnostic path."), 1);
    record.set(CloudExchangeField::state, QStringLiteral("running"));
    auto claimed = co_await store->saveRecord(record);
    co_await writeCloudReply(store, std::move(claimed), fixtureReply, 200, QStringLiteral("done"));
}

// Whether the reply is the fixture's: a JSON object of Booleans with "fixture" true.
void checkFirstReply(const CloudBridgeReply &reply)
{
    QJsonParseError parseError;
    const auto document = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw requestError(RequestFailure(RequestFailure::Kind::NotJsonObject));
    const auto object = document.object();
    const bool allBooleans =
        std::all_of(object.begin(), object.end(), [](const QJsonValue &value) { return value.isBool(); });
    if (reply.status != 200 || !document.isObject() || !allBooleans || object.value(QStringLiteral("fixture")) != true)
        throw cloudError(QStringLiteral("Unexpected diagnostic response."), 1);
}
} // namespace

QCoro::Task<CloudRelaySelfTestResult> cloudKitSelfTest(QPointer<CloudBridgeTransport> transport)
{
    const auto hostID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const auto zone = cloudZoneName(hostID);
    std::shared_ptr<CloudStore> store;
    std::exception_ptr failure;
    try {
        auto &relay = *requireAlive(transport);
        relay.reloadSettings();
        store = relay.store();
        const auto timer = relay.timer();
        co_await requireAlive(transport)->requireAccount();
        co_await store->saveZone(zone);
        CloudRecord host(cloudHostRecordType, {zone, cloudHostRecordName});
        host.set(QStringLiteral("name"), QStringLiteral("Quillmar synthetic transport check"));
        host.set(QStringLiteral("lastSeen"), store->now());
        host.set(QStringLiteral("enabled"), qint64(1));
        co_await store->saveRecord(host);

        auto client = std::make_shared<ClientOutcome>();
        detach(playClient(transport, hostID, client));

        // The host's side: read the zone from its start until the request shows up, about 30 seconds at most.
        for (int attempt = 0; attempt < hostFetches; ++attempt) {
            const auto changes = co_await store->fetchZoneChanges(zone, std::nullopt, 0);
            bool answered = false;
            for (const auto &result : changes.modified) {
                if (result.error)
                    throw *result.error;
                const auto &record = *result.record;
                if (record.recordType() != cloudExchangeRecordType ||
                    record.string(CloudExchangeField::state) != QLatin1String("pending"))
                    continue;
                co_await answer(store, record);
                answered = true;
            }
            if (answered)
                break;
            co_await timer.sleep(hostPause, CancellationToken());
        }

        co_await client->done;
        if (client->error)
            std::rethrow_exception(client->error);
        const auto first = *client->reply;
        checkFirstReply(first);

        // Nobody plays the host now: the stored reply of the same record must answer.
        const auto second = co_await requireAlive(transport)->send(hostID, requestPath, requestBody, clientTimeout);
        if (second.status != 200 || second.body != first.body)
            throw cloudError(QStringLiteral("Retry failed to reuse its delivery receipt."), 1);

        co_await store->deleteZone(zone);
        co_return CloudRelaySelfTestResult{QStringLiteral("PASS: ") + store->accountDescription() +
                                               QStringLiteral(", private zone, host discovery record, CAS claim, "
                                                              "asset round trip, duplicate request recovery and "
                                                              "cleanup"),
                                           0};
    } catch (...) {
        failure = std::current_exception();
    }
    if (store) {
        try {
            co_await store->deleteZone(zone);
        } catch (...) {
            // The zone may never have been made; the first failure is what the line reports.
        }
    }
    co_return CloudRelaySelfTestResult{QStringLiteral("FAIL: ") + describeError(failure).simplified(), 1};
}

void runCloudKitSelfTest()
{
    detach([]() -> QCoro::Task<void> {
        const auto result = co_await cloudKitSelfTest(&CloudBridgeTransport::shared());
        // Close the store's connection and the settings before the process ends underneath them.
        CloudBridgeTransport::replaceShared(nullptr);
        UserDefaults::resetStandard();
        std::fputs((result.line + QLatin1Char('\n')).toUtf8().constData(), stdout);
        std::fflush(stdout);
        std::exit(result.status);
    }());
}
