#include "CloudRelay/CloudBridgeHostController.h"

#include "RelayHostRig.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QProcess>
#include <QSysInfo>

using namespace std::chrono_literals;

namespace {
// A record's change tag: it changes with every save.
QString tagOf(RelayHostRig &rig, const CloudRecordID &recordID)
{
    return valueOf(rig.store->backing().fetchRecord(recordID)).changeTag();
}

FakeBridge::Reply rawReply(int status, const QByteArray &body)
{
    FakeBridge::Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}
} // namespace

// The loop of the relay host: its checks of the bridge, the host record and its heartbeat, the zone it
// reads, one hosting copy per computer, and turning hosting on and off.
class CloudBridgeHostControllerTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<RelayHostRig> m_rig;

    CloudRecordID hostRecord(const QString &zone) const { return {zone, cloudHostRecordName}; }
    CloudRecord hostRecordOf(const QString &zone)
    {
        return valueOf(m_rig->store->backing().fetchRecord(hostRecord(zone)));
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        m_rig = std::make_unique<RelayHostRig>();
    }

    void cleanup() { m_rig.reset(); }

    void theFirstCycleWritesTheHostRecordBeforeReadingTheZone()
    {
        QVERIFY(m_rig->start());
        auto &host = *m_rig->host;
        QCOMPARE(host.hostID(), RelayHostRig::bridgeID.toLower());
        QVERIFY(host.running());
        // The embedded store reaches no other computer, and the status says so.
        QCOMPARE(host.status(), CloudHostText::connectedHere);
        const auto record = hostRecordOf(m_rig->zone());
        QCOMPARE(record.recordType(), cloudHostRecordType);
        QCOMPARE(record.string(QStringLiteral("name")), std::optional(QStringLiteral("Studio")));
        QCOMPARE(record.integer(QStringLiteral("enabled")), std::optional<qint64>(1));
        QCOMPARE(record.date(QStringLiteral("lastSeen")), std::optional(m_rig->store->now()));
        QCOMPARE(m_rig->store->calls(FakeCloudStore::Operation::FetchZoneChanges), 1);
        // The relay folder is private, and so is its lock.
        QCOMPARE(modeOf(m_rig->relayFolder()), mode_t(0700));
        QCOMPARE(modeOf(m_rig->relayFolder() + QStringLiteral("/relay.lock")), mode_t(0600));
        // The bridge got its own token, and nothing else got it.
        const auto checks = m_rig->bridge.requests(QStringLiteral("/health"));
        QCOMPARE(checks.size(), 1);
        QCOMPARE(checks.first().header("authorization"), QByteArray("Bearer local-secret"));
    }

    void theHeartbeatKeepsItsOwnTwentySeconds()
    {
        QVERIFY(m_rig->start());
        const auto id = hostRecord(m_rig->zone());
        const auto first = tagOf(*m_rig, id);
        for (int cycle = 1; cycle <= 3; ++cycle)
            QVERIFY(m_rig->nextCycle());
        QCOMPARE(tagOf(*m_rig, id), first);

        // A forward that takes long holds the cycle; the heartbeat goes on meanwhile, every 20 seconds.
        FakeBridge::Reply slow;
        slow.hold = true;
        m_rig->bridge.route("POST", QStringLiteral("/queue/submit"), slow);
        RelayHostRig::Request request;
        m_rig->put(request);
        QSignalSpy ended(m_rig->host.get(), &CloudBridgeHostController::cycleEnded);
        m_rig->clock.advance(5s);
        QTRY_COMPARE_WITH_TIMEOUT(m_rig->bridge.heldCount(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(tagOf(*m_rig, id) != first, 30000);
        const auto second = tagOf(*m_rig, id);
        m_rig->store->advance(20s);
        m_rig->clock.advance(20s);
        QTRY_VERIFY_WITH_TIMEOUT(tagOf(*m_rig, id) != second, 30000);
        QCOMPARE(ended.count(), 0);
        QCOMPARE(hostRecordOf(m_rig->zone()).date(QStringLiteral("lastSeen")), std::optional(m_rig->store->now()));
        m_rig->bridge.release();
        QVERIFY(ended.wait(30000));
        QCOMPARE(m_rig->stateOf(request.name), QStringLiteral("done"));
        QVERIFY(m_rig->host->running());
    }

    void theHostIsNamedAfterTheBridgeOrThisComputer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("name");
        const auto computer =
            QSysInfo::machineHostName().isEmpty() ? QStringLiteral("Bridge") : QSysInfo::machineHostName();
        QTest::newRow("the bridge's name") << 200 << QByteArray(R"({"name":"Studio"})") << "Studio";
        QTest::newRow("an empty name is a name") << 200 << QByteArray(R"({"name":""})") << "";
        QTest::newRow("a refused request") << 500 << QByteArray(R"({"name":"Studio"})") << computer;
        QTest::newRow("no name") << 200 << QByteArray(R"({"name":7})") << computer;
        QTest::newRow("not JSON") << 200 << QByteArray("Studio") << computer;
    }

    void theHostIsNamedAfterTheBridgeOrThisComputer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, name);
        m_rig->bridge.route("GET", QStringLiteral("/settings"), rawReply(status, body));
        QVERIFY(m_rig->start());
        QVERIFY(m_rig->host->running());
        QCOMPARE(hostRecordOf(m_rig->zone()).string(QStringLiteral("name")), std::optional(name));
    }

    void onlyOurBridgeIsHosted_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        const auto unavailable = CloudHostText::bridgeUnavailable;
        QTest::newRow("another service") << 200
                                         << QByteArray(
                                                R"({"name":"Other","bridgeID":"6f9619ff-8b86-d011-b42d-00c04fc964ff"})")
                                         << unavailable;
        QTest::newRow("an identity that is no UUID")
            << 200 << QByteArray(R"({"name":"Quillmar","bridgeID":"{6f9619ff-8b86-d011-b42d-00c04fc964ff}"})")
            << unavailable;
        QTest::newRow("a refusal") << 503 << QByteArray("{}") << unavailable;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>")
                                  << QStringLiteral(
                                         "The data couldn't be read because it isn't in the correct format.");
    }

    void onlyOurBridgeIsHosted()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        m_rig->bridge.routeOnce("GET", QStringLiteral("/health"), rawReply(status, body));
        QVERIFY(m_rig->start());
        QCOMPARE(m_rig->host->status(), text);
        QVERIFY(!m_rig->host->running());
        QVERIFY(m_rig->host->hostID().isEmpty());
        QCOMPARE(m_rig->store->calls(FakeCloudStore::Operation::SaveZone), 0);
        // Five seconds later it tries again.
        QVERIFY(m_rig->nextCycle());
        QVERIFY(m_rig->host->running());
    }

    void aNewBridgeIdentityMovesHostingToItsZone()
    {
        RelayHostRig::Request early;
        m_rig->put(early);
        QVERIFY(m_rig->start());
        QCOMPARE(m_rig->stateOf(early.name), QStringLiteral("done"));
        const auto oldZone = m_rig->zone();
        const auto oldTag = tagOf(*m_rig, hostRecord(oldZone));

        const auto newID = QStringLiteral("0E4AD5B5-2C56-4C26-9B77-1D8C6F3B7A10");
        const auto newZone = cloudZoneName(newID);
        valueOf(m_rig->store->backing().saveZone(newZone));
        CloudRecord waiting(
            cloudExchangeRecordType,
            {newZone, QStringLiteral("request-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()});
        waiting.set(QStringLiteral("path"), QStringLiteral("/projects"));
        waiting.set(QStringLiteral("method"), QStringLiteral("GET"));
        waiting.set(QStringLiteral("state"), QStringLiteral("pending"));
        waiting.set(QStringLiteral("expiresAt"), m_rig->store->now().addSecs(120));
        valueOf(saveWithAsset(&m_rig->store->backing(), waiting, QStringLiteral("input"), {}));
        m_rig->health->insert(QStringLiteral("bridgeID"), newID);

        QVERIFY(m_rig->nextCycle());
        QCOMPARE(m_rig->host->hostID(), newID.toLower());
        // The new zone has its host record from this same cycle, and was read from its start.
        QCOMPARE(hostRecordOf(newZone).integer(QStringLiteral("enabled")), std::optional<qint64>(1));
        QCOMPARE(valueOf(m_rig->store->backing().fetchRecord(waiting.recordID())).string(QStringLiteral("state")),
                 std::optional(QStringLiteral("done")));
        QCOMPARE(tagOf(*m_rig, hostRecord(oldZone)), oldTag);
    }

    void anExpiredChangeTokenReadsTheZoneAgain()
    {
        QVERIFY(m_rig->start());
        RelayHostRig::Request request;
        m_rig->put(request);
        m_rig->store->failNext(FakeCloudStore::Operation::FetchZoneChanges, CloudStoreErrorCode::ChangeTokenExpired);
        QVERIFY(m_rig->nextCycle());
        QCOMPARE(m_rig->host->status(), CloudHostText::connectedHere);
        QVERIFY(m_rig->host->running());
        QVERIFY(!m_rig->host->hostState().token);
        QCOMPARE(m_rig->stateOf(request.name), QStringLiteral("pending"));
        QVERIFY(m_rig->nextCycle());
        QCOMPARE(m_rig->stateOf(request.name), QStringLiteral("done"));
        QVERIFY(m_rig->host->hostState().token);
    }

    void aSecondCopyIsRefusedWhileAnotherHoldsTheLock()
    {
        QDir().mkpath(m_rig->relayFolder());
        const auto lockFile = m_rig->relayFolder() + QStringLiteral("/relay.lock");
        QProcess holder;
        holder.start(QStringLiteral(QUILLMAR_PYTHON), {QStringLiteral("-c"),
                                                       QStringLiteral("import fcntl, sys\n"
                                                                      "f = open(sys.argv[1], 'a')\n"
                                                                      "fcntl.flock(f, fcntl.LOCK_EX)\n"
                                                                      "print('locked', flush=True)\n"
                                                                      "sys.stdin.read()\n"),
                                                       lockFile});
        QVERIFY(holder.waitForReadyRead(30000));
        QCOMPARE(holder.readAll().trimmed(), QByteArray("locked"));

        UserDefaults::standard().setBool(cloudHostEnabledKey, true);
        QSignalSpy status(m_rig->host.get(), &CloudBridgeHostController::statusChanged);
        m_rig->host->startIfEnabled();
        QTRY_VERIFY_WITH_TIMEOUT(!m_rig->host->isHosting(), 30000);
        QCOMPARE(m_rig->host->status(), CloudHostText::anotherCopy);
        QVERIFY(!m_rig->host->running());
        QCOMPARE(m_rig->bridge.count(QStringLiteral("/health")), 0);
        // It does not try again by itself.
        m_rig->clock.advance(60s);
        QVERIFY(!m_rig->host->isHosting());
        QVERIFY(UserDefaults::standard().boolFor(cloudHostEnabledKey));

        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(30000));
        QVERIFY(m_rig->start());
        QVERIFY(m_rig->host->running());
    }

    void offAndOnWithinOneCycleLeavesOneLoop()
    {
        QVERIFY(m_rig->start());
        FakeBridge::Reply held = FakeBridge::Reply::json(*m_rig->health);
        held.hold = true;
        m_rig->bridge.routeOnce("GET", QStringLiteral("/health"), held);
        m_rig->clock.advance(5s);
        QTRY_COMPARE_WITH_TIMEOUT(m_rig->bridge.heldCount(), 1, 30000);

        auto &host = *m_rig->host;
        QVERIFY(runToEnd(host.setEnabled(false)).finished);
        QCOMPARE(host.status(), CloudHostText::off);
        QCOMPARE(hostRecordOf(m_rig->zone()).integer(QStringLiteral("enabled")), std::optional<qint64>(0));
        QVERIFY(runToEnd(host.setEnabled(true)).finished);
        QVERIFY(host.isHosting());

        // The old run ends with its interrupted cycle; its lock release starts the new one.
        QSignalSpy ended(&host, &CloudBridgeHostController::cycleEnded);
        m_rig->bridge.release();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 30000);
        QVERIFY(host.running());
        QCOMPARE(hostRecordOf(m_rig->zone()).integer(QStringLiteral("enabled")), std::optional<qint64>(1));
        m_rig->bridge.clearRequests();
        ended.clear();
        for (int cycle = 0; cycle < 3; ++cycle) {
            m_rig->clock.advance(5s);
            QTRY_COMPARE_WITH_TIMEOUT(ended.count(), cycle + 1, 30000);
        }
        QCOMPARE(m_rig->bridge.count(QStringLiteral("/health")), 3);
    }

    void turningOffBeforeAnyCheckWritesNothing()
    {
        QVERIFY(runToEnd(m_rig->host->setEnabled(false)).finished);
        QCOMPARE(m_rig->host->status(), CloudHostText::off);
        QCOMPARE(m_rig->store->calls(FakeCloudStore::Operation::SaveRecord), 0);
        QCOMPARE(m_rig->store->calls(FakeCloudStore::Operation::FetchRecord), 0);
    }

    void removingNeedsAConnectedHostOnce()
    {
        UserDefaults::standard().setBool(cloudHostEnabledKey, true);
        const auto outcome = runToEnd(m_rig->host->removeRelayData());
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->localizedDescription(), CloudHostText::connectOnceFirst);
        QVERIFY(!UserDefaults::standard().boolFor(cloudHostEnabledKey));
        QCOMPARE(m_rig->host->status(), CloudHostText::off);
    }

    void removingDeletesTheZoneAndTheReceipts()
    {
        RelayHostRig::Request request;
        m_rig->put(request);
        QVERIFY(m_rig->start());
        QVERIFY(m_rig->receipt(request.name));
        QVERIFY(QFile::exists(RelayHostState::filePath(m_rig->relayFolder(), m_rig->zone())));

        const auto outcome = runToEnd(m_rig->host->removeRelayData());
        QVERIFY2(outcome.value, qPrintable(outcome.failureText()));
        QCOMPARE(m_rig->host->status(), CloudHostText::removed);
        QVERIFY(!m_rig->host->isHosting());
        QVERIFY(!UserDefaults::standard().boolFor(cloudHostEnabledKey));
        QVERIFY(!valueOf(m_rig->store->backing().allZones()).contains(m_rig->zone()));
        QVERIFY(!m_rig->receipt(request.name));
        QVERIFY(!QFile::exists(RelayHostState::filePath(m_rig->relayFolder(), m_rig->zone())));
        // Turned on again, it publishes the zone afresh.
        QVERIFY(m_rig->start());
        QCOMPARE(hostRecordOf(m_rig->zone()).integer(QStringLiteral("enabled")), std::optional<qint64>(1));
    }

    void anAccountChangeTurnsHostingOff()
    {
        QVERIFY(m_rig->start());
        m_rig->store->emitAccountChanged();
        QTRY_VERIFY_WITH_TIMEOUT(!m_rig->host->isHosting(), 30000);
        QCOMPARE(m_rig->host->status(), CloudHostText::accountChanged);
        QVERIFY(!UserDefaults::standard().boolFor(cloudHostEnabledKey));
        QVERIFY(!m_rig->host->running());
        m_rig->clock.advance(60s);
        QVERIFY(!m_rig->host->isHosting());
    }

    void anAccountChangeBeforeHostingChangesNothing()
    {
        m_rig->store->emitAccountChanged();
        QCoreApplication::processEvents();
        QCOMPARE(m_rig->host->status(), CloudHostText::off);
        QVERIFY(!UserDefaults::standard().boolFor(cloudHostEnabledKey));
    }
};

QUILLMAR_TEST(CloudBridgeHostControllerTest)
#include "CloudBridgeHostControllerTest.moc"
