#include "Projects/ProjectTransfer.h"

#include "BridgeClient/Remote.h"
#include "ManualClock.h"
#include "Projects/TransferSettings.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TransferTestSupport.h"

#include <QRegularExpression>
#include <QTest>

namespace {
using Replies = QHash<QString, QList<QJsonObject>>;

// Answers each transfer form from its list in turn; the last answer of a list stands.
void script(FakeBridge &bridge, std::shared_ptr<Replies> replies)
{
    auto answer = [replies](const FakeBridge::Request &request) {
        auto &list = (*replies)[transferForm(request)];
        if (list.isEmpty())
            return FakeBridge::Reply::error(404, QStringLiteral("Not scripted."));
        return FakeBridge::Reply::json(list.size() > 1 ? list.takeFirst() : list.first());
    };
    bridge.route("POST", QStringLiteral("/transfers"), answer);
    bridge.route("GET", QStringLiteral("/transfers"), answer);
}

QJsonObject job(const QString &status, const QString &message = {})
{
    QJsonObject record{{"id", "job-1"}, {"status", status}};
    if (!message.isNull())
        record.insert(QStringLiteral("message"), message);
    return record;
}

QStringList forms(const FakeBridge &bridge)
{
    QStringList seen;
    for (const auto &request : bridge.requests(QStringLiteral("/transfers")))
        seen.append(transferForm(request));
    return seen;
}
} // namespace

// The transfer procedure against two scripted bridges, with the clock of its waits in the test's hand.
class ProjectTransferTest : public QObject
{
    Q_OBJECT

    struct Rig
    {
        Rig()
        {
            source = std::make_shared<Replies>();
            destination = std::make_shared<Replies>();
            (*source)[QStringLiteral("preview-source")] = {
                {{"id", "src-1"}, {"sharedProbe", "probe"}, {"files", 3}, {"bytes", 2048}}};
            (*destination)[QStringLiteral("preview-destination")] = {{{"message", "Ready"}, {"mode", "copy"}}};
            (*source)[QStringLiteral("ticket")] = {{{"ticket", "t-1"}, {"sha256", "abc"}}};
            script(machines.sourceBridge, source);
            script(machines.destinationBridge, destination);
            transfer = ProjectTransfer::create(*machines.fleet, machines.project(), clock);
            transfer->setDestination(machines.destinationID);
        }

        void reviewed()
        {
            transfer->preview();
            QTRY_VERIFY(transfer->reviewed());
        }

        // Moves the clock through every poll wait until the transfer stops working.
        void runToEnd()
        {
            QTRY_VERIFY(!transfer->working() || clock.sleeping() > 0);
            while (transfer->working()) {
                if (clock.sleeping() > 0)
                    clock.advance(ProjectTransfer::pollInterval);
                QTest::qWait(5);
            }
        }

        TwoMachines machines;
        ManualClock clock;
        std::shared_ptr<Replies> source;
        std::shared_ptr<Replies> destination;
        std::shared_ptr<ProjectTransfer> transfer;
    };

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void theBuildGateNeedsBothBridgesAt55_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("older source") << "54"
                                      << "60" << false;
        QTest::newRow("older destination") << "60"
                                           << "54" << false;
        QTest::newRow("empty build") << ""
                                     << "60" << false;
        QTest::newRow("not a number") << "55a"
                                      << "60" << false;
        QTest::newRow("both new") << "55"
                                  << "112" << true;
    }

    void theBuildGateNeedsBothBridgesAt55()
    {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(bool, allowed);
        QCOMPARE(ProjectTransfer::buildsAllowTransfer(source, destination), allowed);
        if (allowed)
            return;
        Rig rig;
        rig.machines.source()->setBridgeBuild(source);
        rig.machines.destination()->setBridgeBuild(destination);
        rig.transfer->preview();
        QTRY_VERIFY(!rig.transfer->working());
        QCOMPARE(rig.transfer->message(), ProjectTransfer::buildGateMessage);
        QCOMPARE(rig.machines.sourceBridge.count(QStringLiteral("/transfers")), 0);
        QCOMPARE(rig.machines.destinationBridge.count(QStringLiteral("/transfers")), 0);
    }

    void theSourceEndpointIsOneTheDestinationCanReach_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("reachable");
        QTest::newRow("https source") << "https://studio.tail.ts.net"
                                      << "https://laptop.tail.ts.net" << true;
        QTest::newRow("https source, loopback destination") << "https://studio.tail.ts.net"
                                                            << "http://127.0.0.1:1" << true;
        QTest::newRow("both loopback") << "http://127.0.0.1:5"
                                       << "http://localhost:6" << true;
        QTest::newRow("loopback source, remote destination") << "http://127.0.0.1:5"
                                                             << "https://laptop.ts.net" << false;
        QTest::newRow("relayed source") << "icloud://0b4c"
                                        << "http://127.0.0.1:6" << false;
        QTest::newRow("plain http elsewhere") << "http://100.64.0.1"
                                              << "http://127.0.0.1:6" << false;
    }

    void theSourceEndpointIsOneTheDestinationCanReach()
    {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(bool, reachable);
        const auto endpoint = ProjectTransfer::sourceEndpointFor(source, destination);
        QCOMPARE(endpoint.has_value(), reachable);
        if (reachable)
            QCOMPARE(*endpoint, source);
    }

    void aCopyIsPreparedPolledImportedAndFollowedToItsEnd()
    {
        Rig rig;
        (*rig.source)[QStringLiteral("prepare")] = {job(QStringLiteral("preparing"))};
        (*rig.source)[QStringLiteral("poll")] = {job(QStringLiteral("preparing")), job(QStringLiteral("ready"))};
        (*rig.destination)[QStringLiteral("import")] = {job(QStringLiteral("downloading"))};
        (*rig.destination)[QStringLiteral("poll")] = {job(QStringLiteral("verifying")),
                                                      job(QStringLiteral("completed"), QStringLiteral("Copied."))};
        rig.reviewed();
        QCOMPARE(rig.transfer->entriesLine(), QStringLiteral("3 entries \u00b7 2.05 kB"));
        QCOMPARE(rig.transfer->startTitle(), QStringLiteral("Copy, verify and register project"));
        const auto previewBody = rig.machines.destinationBridge.requests(QStringLiteral("/transfers")).first().json();
        QCOMPARE(previewBody.value(QStringLiteral("sourceID")).toString(), QStringLiteral("src-1"));
        QCOMPARE(previewBody.value(QStringLiteral("sharedProbe")).toString(), QStringLiteral("probe"));

        rig.transfer->start();
        rig.runToEnd();
        QCOMPARE(rig.transfer->message(), QStringLiteral("Copied."));
        QCOMPARE(rig.transfer->closeTitle(), QStringLiteral("Done"));
        QVERIFY(!rig.transfer->reviewed());
        for (const auto wait : rig.clock.asked())
            QCOMPARE(wait, ProjectTransfer::pollInterval);
        QCOMPARE(rig.clock.asked().size(), 4);
        QCOMPARE(forms(rig.machines.sourceBridge),
                 (QStringList{"preview-source", "prepare", "poll", "poll", "ticket"}));
        QCOMPARE(forms(rig.machines.destinationBridge), (QStringList{"preview-destination", "import", "poll", "poll"}));

        const auto imported = rig.machines.destinationBridge.requests(QStringLiteral("/transfers")).at(1).json();
        const auto requestID = imported.value(QStringLiteral("requestID")).toString();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(requestID).hasMatch());
        QCOMPARE(imported.value(QStringLiteral("sourceEndpoint")).toString(), rig.machines.source()->endpoint());
        QCOMPARE(imported.value(QStringLiteral("ticket")).toString(), QStringLiteral("t-1"));
        QCOMPARE(imported.value(QStringLiteral("sha256")).toString(), QStringLiteral("abc"));
        QCOMPARE(imported.value(QStringLiteral("target")).toString(), rig.transfer->target());
        QCOMPARE(rig.machines.destinationBridge.requests(QStringLiteral("/transfers")).at(2).target,
                 QStringLiteral("/transfers?id=") + requestID);
        QCOMPARE(rig.machines.destinationBridge.count(QStringLiteral("/projects")), 1);

        // A second import makes a request id of its own.
        (*rig.destination)[QStringLiteral("import")] = {job(QStringLiteral("completed"))};
        (*rig.source)[QStringLiteral("prepare")] = {job(QStringLiteral("ready"))};
        rig.reviewed();
        rig.transfer->start();
        rig.runToEnd();
        const auto second = rig.machines.destinationBridge.requests(QStringLiteral("/transfers")).last().json();
        QVERIFY(second.value(QStringLiteral("requestID")).toString() != requestID);
    }

    void idsGoIntoThePollPathEncoded()
    {
        Rig rig;
        (*rig.source)[QStringLiteral("preview-source")] = {{{"id", "x&ticket=1"}}};
        (*rig.source)[QStringLiteral("prepare")] = {job(QStringLiteral("preparing")), job(QStringLiteral("failed"))};
        (*rig.source)[QStringLiteral("poll")] = {job(QStringLiteral("failed"), QStringLiteral("Stopped."))};
        rig.reviewed();
        rig.transfer->start();
        rig.runToEnd();
        const auto poll = rig.machines.sourceBridge.requests(QStringLiteral("/transfers")).last();
        QCOMPARE(poll.target, QStringLiteral("/transfers?id=x%26ticket%3D1"));
        QCOMPARE(ProjectTransfer::jobPath(QString()), QStringLiteral("/transfers?id="));
        QCOMPARE(rig.transfer->message(), QStringLiteral("Stopped."));
    }

    void eachJobStatusEndsOrContinuesTheTransfer_data()
    {
        QTest::addColumn<QJsonObject>("prepared");
        QTest::addColumn<QJsonObject>("imported");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("reviewed");
        QTest::addColumn<QStringList>("destinationForms");
        QTest::newRow("source fails with a message")
            << job(QStringLiteral("failed"), QStringLiteral("The disk is full.")) << QJsonObject()
            << "The disk is full." << true << QStringList{"preview-destination"};
        QTest::newRow("source fails without one")
            << job(QStringLiteral("stalled")) << QJsonObject()
            << "The source computer stopped preparing the project (status \u201cstalled\u201d)." << true
            << QStringList{"preview-destination"};
        QTest::newRow("import answers preparing: ended, not polled")
            << job(QStringLiteral("ready")) << job(QStringLiteral("preparing"), QStringLiteral("Odd.")) << "Odd."
            << false << QStringList{"preview-destination", "import"};
        QTest::newRow("failed import ends with the bridge's sentence")
            << job(QStringLiteral("ready")) << job(QStringLiteral("failed"), QStringLiteral("Digest mismatch."))
            << "Digest mismatch." << false << QStringList{"preview-destination", "import"};
    }

    void eachJobStatusEndsOrContinuesTheTransfer()
    {
        QFETCH(QJsonObject, prepared);
        QFETCH(QJsonObject, imported);
        QFETCH(QString, message);
        QFETCH(bool, reviewed);
        QFETCH(QStringList, destinationForms);
        Rig rig;
        (*rig.source)[QStringLiteral("prepare")] = {prepared};
        if (!imported.isEmpty())
            (*rig.destination)[QStringLiteral("import")] = {imported};
        rig.reviewed();
        rig.transfer->start();
        rig.runToEnd();
        QCOMPARE(rig.transfer->message(), message);
        QCOMPARE(rig.transfer->reviewed(), reviewed);
        QCOMPARE(forms(rig.machines.destinationBridge), destinationForms);
        QCOMPARE(rig.clock.asked().size(), 0);
    }

    void aPendingRegistrationIsRetriedFromTheSheet()
    {
        Rig rig;
        (*rig.source)[QStringLiteral("prepare")] = {job(QStringLiteral("ready"))};
        (*rig.destination)[QStringLiteral("import")] = {
            job(QStringLiteral("registration-pending"), QStringLiteral("Not yet."))};
        (*rig.destination)[QStringLiteral("retry-registration")] = {
            job(QStringLiteral("registration-pending"), QStringLiteral("Still not.")),
            job(QStringLiteral("completed"), QStringLiteral("Registered."))};
        rig.reviewed();
        rig.transfer->start();
        rig.runToEnd();
        QVERIFY(rig.transfer->offersRegistrationRetry());
        QCOMPARE(rig.transfer->closeTitle(), QStringLiteral("Close"));
        for (const auto &[expected, retry] :
             {std::pair{QStringLiteral("Still not."), true}, std::pair{QStringLiteral("Registered."), false}}) {
            rig.transfer->retryRegistration();
            QTRY_VERIFY(!rig.transfer->working());
            QCOMPARE(rig.transfer->message(), expected);
            QCOMPARE(rig.transfer->offersRegistrationRetry(), retry);
        }
        const auto retried = rig.machines.destinationBridge.requests(QStringLiteral("/transfers")).last().json();
        QCOMPARE(retried.value(QStringLiteral("id")).toString(), QStringLiteral("job-1"));
        QCOMPARE(rig.transfer->closeTitle(), QStringLiteral("Done"));
    }

    void aSharedFolderIsRegisteredWithoutCopying()
    {
        Rig rig;
        (*rig.destination)[QStringLiteral("preview-destination")] = {{{"message", "Same folder."}, {"mode", "shared"}}};
        (*rig.destination)[QStringLiteral("register-shared")] = {
            job(QStringLiteral("completed"), QStringLiteral("Shared."))};
        rig.reviewed();
        QCOMPARE(rig.transfer->startTitle(), QStringLiteral("Register shared project on destination"));
        rig.transfer->start();
        QTRY_VERIFY(!rig.transfer->working());
        QCOMPARE(rig.transfer->message(), QStringLiteral("Shared."));
        QCOMPARE(forms(rig.machines.sourceBridge), QStringList{"preview-source"});
        const auto body = rig.machines.destinationBridge.requests(QStringLiteral("/transfers")).last().json();
        QCOMPARE(body.value(QStringLiteral("sharedProbe")).toString(), QStringLiteral("probe"));
        QCOMPARE(body.value(QStringLiteral("name")).toString(), QStringLiteral("Site"));
    }

    void anUnreachableSourceStopsThePreviewWithASentence()
    {
        Rig rig;
        rig.machines.destination()->setEndpoint(QStringLiteral("https://laptop.tail.ts.net"));
        TwoMachines::setConnected(rig.machines.destination(), true);
        rig.transfer->preview();
        QTRY_VERIFY(!rig.transfer->working());
        QCOMPARE(rig.transfer->message(), ProjectTransfer::unreachableSourceMessage);
        QCOMPARE(rig.machines.sourceBridge.count(QStringLiteral("/transfers")), 0);
    }

    void aClosedSheetLeavesTheProcedureRunningToItsEnd()
    {
        Rig rig;
        (*rig.source)[QStringLiteral("prepare")] = {job(QStringLiteral("preparing"))};
        (*rig.source)[QStringLiteral("poll")] = {job(QStringLiteral("ready"))};
        (*rig.destination)[QStringLiteral("import")] = {job(QStringLiteral("completed"))};
        rig.reviewed();
        QPointer<ProjectTransfer> watched = rig.transfer.get();
        rig.transfer->start();
        QTRY_COMPARE(rig.clock.sleeping(), 1);
        rig.transfer.reset(); // the sheet closes while the source prepares
        QVERIFY(watched);
        rig.clock.advance(ProjectTransfer::pollInterval);
        QTRY_COMPARE(forms(rig.machines.destinationBridge), (QStringList{"preview-destination", "import"}));
        QTRY_VERIFY(!watched); // released once the last step ended
    }

    void defaultsAndTheProposedFolder()
    {
        TwoMachines machines;
        ManualClock clock;
        for (const auto &[group, kept] : {std::pair{QStringLiteral("Work"), QStringLiteral("Work")},
                                          std::pair{QStringLiteral("Music"), QStringLiteral("Personal")},
                                          std::pair{QString(), QStringLiteral("Personal")}}) {
            auto transfer = ProjectTransfer::create(*machines.fleet, machines.project(group), clock);
            QCOMPARE(transfer->group(), kept);
            QCOMPARE(transfer->target(), TransferSettings::folderRoot + kept + QStringLiteral("/Site"));
            QVERIFY(!transfer->canPreview()); // no destination yet
        }

        auto first = std::make_shared<QList<FakeBridge::Reply>>();
        machines.destinationBridge.route(
            "GET", QStringLiteral("/file-locations"),
            FakeBridge::Reply::json(
                {{"folders", QJsonArray{QJsonObject{{"name", "Personal"}, {"path", "/data/Personal"}}}}}));
        auto transfer = ProjectTransfer::create(*machines.fleet, machines.project(), clock);
        transfer->setDestination(machines.destinationID);
        QTRY_COMPARE(transfer->target(), QStringLiteral("/data/Personal/Site"));
        QVERIFY(transfer->canPreview());
        transfer->setTarget(QStringLiteral("/typed/by/hand"));
        transfer->setName(QStringLiteral("Blog"));
        QCOMPARE(transfer->target(), QStringLiteral("/data/Personal/Blog"));
        transfer->setGroup(QStringLiteral("Work"));
        QCOMPARE(transfer->target(), TransferSettings::folderRoot + QStringLiteral("Work/Blog"));
        transfer->setName(QStringLiteral("   "));
        QVERIFY(!transfer->canPreview());
        transfer->setName(QStringLiteral("Blog"));
        TwoMachines::setConnected(machines.source(), false);
        QVERIFY(!transfer->canPreview());
        QCOMPARE(transfer->destinationChoices().size(), 2); // "Choose a machine…" and the other machine
    }

    void aLateFolderListOfAnEarlierChoiceIsDropped()
    {
        TwoMachines machines;
        ManualClock clock;
        FakeBridge third;
        machines.fleet->addProfile();
        const auto thirdID = machines.fleet->profiles().at(2).id;
        TwoMachines::attach(machines.fleet->session(thirdID), third);
        auto slow =
            FakeBridge::Reply::json({{"folders", QJsonArray{QJsonObject{{"name", "Personal"}, {"path", "/slow"}}}}});
        slow.hold = true;
        machines.destinationBridge.route("GET", QStringLiteral("/file-locations"), slow);
        third.route(
            "GET", QStringLiteral("/file-locations"),
            FakeBridge::Reply::json({{"folders", QJsonArray{QJsonObject{{"name", "Personal"}, {"path", "/fast"}}}}}));
        auto transfer = ProjectTransfer::create(*machines.fleet, machines.project(), clock);
        transfer->setDestination(machines.destinationID);
        QTRY_COMPARE(machines.destinationBridge.heldCount(), 1);
        transfer->setDestination(thirdID);
        QTRY_COMPARE(transfer->target(), QStringLiteral("/fast/Site"));
        machines.destinationBridge.release();
        QTest::qWait(50);
        QCOMPARE(transfer->target(), QStringLiteral("/fast/Site"));
    }
};

QUILLMAR_TEST(ProjectTransferTest)
#include "ProjectTransferTest.moc"
