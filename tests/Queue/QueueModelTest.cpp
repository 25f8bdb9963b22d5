#include "Queue/QueueModel.h"

#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "FakeNetworkPathMonitor.h"
#include "Fleet/BridgeFleet.h"
#include "LocaleScope.h"
#include "Projects/ProjectsState.h"
#include "Queue/QueueRows.h"
#include "Queue/QueueState.h"
#include "Queue/RequestRowID.h"
#include "QueueFixtures.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace QueueFixtures;

namespace {
const QString photoID = QString(64, QLatin1Char('a'));
const QString fileID = QString(64, QLatin1Char('b'));

QDateTime at(int hour, int minute, int second)
{
    return QDateTime(QDate(2024, 1, 1), QTime(hour, minute, second), QTimeZone::utc());
}

QJsonObject forwarded(const QString &id, const QString &status)
{
    return {{"id", id}, {"name", "Laptop"}, {"text", "Build the widget"}, {"status", status}, {"attempts", 1}};
}

// Every row change a model announced, by kind.
struct RowSignals
{
    explicit RowSignals(QAbstractItemModel *model)
        : inserted(model, &QAbstractItemModel::rowsInserted), removed(model, &QAbstractItemModel::rowsRemoved),
          changed(model, &QAbstractItemModel::dataChanged), moved(model, &QAbstractItemModel::rowsMoved),
          reset(model, &QAbstractItemModel::modelReset), layout(model, &QAbstractItemModel::layoutChanged)
    {}
    void clear()
    {
        for (auto *spy : {&inserted, &removed, &changed, &moved, &reset, &layout})
            spy->clear();
    }
    QSignalSpy inserted, removed, changed, moved, reset, layout;
};
} // namespace

// The Queue tab's rules: what each row says and offers, and the list model that follows the clients.
class QueueModelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<BridgeFleet> fleet;

    Remote &first() { return *fleet->session(fleet->profiles().first().id); }

    QueuedRequestRow rowOf(const QueuedRequest &request) { return QueuedRequestRow::of(request, {}); }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        fleet = std::make_unique<BridgeFleet>(std::make_unique<FakeNetworkPathMonitor>());
    }

    void cleanup() { fleet.reset(); }

    void queuedRowOffersWhatItsStateAllows_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<bool>("draft");
        QTest::addColumn<bool>("savedEdit");
        QTest::addColumn<QString>("shownStatus");
        QTest::addColumn<bool>("buttons");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("editEnabled");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<QString>("nextTime");
        QTest::addColumn<bool>("reviewNote");

        const QString queued = QStringLiteral("Queued");
        const QString review = QStringLiteral("Needs review: Delivery is uncertain.");
        const QString left = QStringLiteral(
            "Needs review: This request left the shared queue. Your unsent edit is kept on this device.");
        QTest::newRow("queued") << queued << true << false << false << queued << true << "Edit request" << true << true
                                << "Next retry: " << false;
        QTest::newRow("kept on this device")
            << "Waiting to sync with bridge" << false << false << false << "Waiting to sync with bridge" << true
            << "Edit request" << true << true << "Next retry: " << false;
        QTest::newRow("sending") << "Sending\u2026" << true << false << false << "Sending\u2026" << false
                                 << "Edit request" << true << true << "Next retry: " << false;
        QTest::newRow("saving an edit") << "Saving edit\u2026" << true << true << true << "Saving edit\u2026" << false
                                        << "View / finish saved edit" << true << false << "Next edit sync: " << false;
        QTest::newRow("sending without the ellipsis") << "Sending" << true << false << false << "Sending" << true
                                                      << "Edit request" << true << true << "Next retry: " << false;
        QTest::newRow("beginning with sending")
            << "Sending\u2026 again" << true << false << false << "Sending\u2026 again" << true << "Edit request"
            << true << true << "Next retry: " << false;
        QTest::newRow("paused for editing") << "Paused" << true << true << false << "Paused for editing" << true
                                            << "Resume editing" << true << false << "" << false;
        QTest::newRow("saved edit") << "Edit saved; waiting" << true << true << true << "Edit saved; waiting" << true
                                    << "View / finish saved edit" << true << false << "Next edit sync: " << false;
        QTest::newRow("needs review") << review << true << false << false << review << true << "Edit request" << false
                                      << false << "" << true;
        QTest::newRow("left the queue with a draft") << left << true << true << false << "Paused for editing" << true
                                                     << "Resume editing" << true << false << "" << true;
    }

    void queuedRowOffersWhatItsStateAllows()
    {
        QFETCH(QString, status);
        QFETCH(bool, synced);
        QFETCH(bool, draft);
        QFETCH(bool, savedEdit);
        LocaleScope locale;
        auto request = queuedRequest(QStringLiteral("A"), synced ? std::optional<qint64>(4) : std::nullopt);
        request.status = status;
        request.nextAttemptAt = at(15, 4, 5);
        if (draft)
            request.editDraft = QStringLiteral("Fix the build twice");
        if (savedEdit)
            request.editReplacementID = QStringLiteral("B");

        const auto row = rowOf(request);
        QTEST(row.status, "shownStatus");
        QTEST(row.showsButtons, "buttons");
        QTEST(row.editTitle, "edit");
        QTEST(row.editEnabled, "editEnabled");
        QTEST(row.showsRetry, "retry");
        QFETCH(QString, nextTime);
        QCOMPARE(row.nextTime.left(nextTime.size()), nextTime);
        QCOMPARE(row.nextTime.isEmpty(), nextTime.isEmpty());
        QTEST(row.showsReviewNote, "reviewNote");
        QCOMPARE(row.text, draft ? QStringLiteral("Fix the build twice") : QStringLiteral("Fix the build"));
    }

    void queuedRowTexts()
    {
        LocaleScope locale;
        auto request = queuedRequest(QStringLiteral("A"), 2);
        request.nextAttemptAt = at(15, 4, 5);
        auto row = rowOf(request);
        QCOMPARE(row.title, QStringLiteral("App"));
        QCOMPARE(row.place, QStringLiteral("/work/app"));
        QCOMPARE(row.attempts, QStringLiteral("Retries: 0 \u00b7 Attempts: 0"));
        QCOMPARE(row.attachmentLabel, QString());
        // The time of day with seconds, in the locale's form and local time, and no date.
        QCOMPARE(QString(row.nextTime).replace(QChar(0x202f), QLatin1Char(' ')),
                 QStringLiteral("Next retry: 3:04:05 PM"));
        QCOMPARE(timeWithSeconds(at(15, 4, 5), QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("15:04:05"));

        // A custom title names the chat; the folder the bridge reports wins over the chat's.
        request.workspace = QStringLiteral("/work/app-next");
        request.attempts = 3;
        request.attachments = QList<ChatAttachment>{{photoID, std::nullopt}, {fileID, QStringLiteral("plan.txt")}};
        row = QueuedRequestRow::of(request, {{QStringLiteral("thread-1"), QStringLiteral("Renamed")}});
        QCOMPARE(row.title, QStringLiteral("Renamed"));
        QCOMPARE(row.place, QStringLiteral("/work/app-next"));
        QCOMPARE(row.attempts, QStringLiteral("Retries: 2 \u00b7 Attempts: 3"));
        QCOMPARE(row.attachmentLabel, QStringLiteral("2 attachments"));
        request.attempts = 1;
        request.attachments->removeLast();
        row = rowOf(request);
        QCOMPARE(row.attempts, QStringLiteral("Retries: 0 \u00b7 Attempts: 1"));
        QCOMPARE(row.attachmentLabel, QStringLiteral("1 attachment"));

        // A bridge's text cannot break the lines of the row or run on without end.
        request.status = QStringLiteral("Failed:\nsee\u0007 below") + QString(2000, QLatin1Char('x'));
        row = rowOf(request);
        QVERIFY(!row.status.contains(QLatin1Char('\n')));
        QVERIFY(row.status.size() <= 500);
    }

    void machineLine_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("line");
        QTest::newRow("connected") << true << "55"
                                   << "Connected \u00b7 bridge 55";
        QTest::newRow("offline, build unknown") << false << ""
                                                << "Offline \u00b7 bridge unknown";
        QTest::newRow("not asked yet") << false << "\u2014"
                                       << "Offline \u00b7 bridge unknown";
        QTest::newRow("offline, build known") << false << "27"
                                              << "Offline \u00b7 bridge 27";
    }

    void machineLine()
    {
        QFETCH(bool, connected);
        QFETCH(QString, build);
        QTEST(QueueSectionHeader::connectionLineOf(connected, build), "line");
    }

    void forwardedRow_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("rowID");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("attempts");
        QTest::addColumn<QString>("sentID");

        const QString once = QStringLiteral("Forwarding attempts: 1 \u00b7 queued is not completed work");
        const QString none = QStringLiteral("Forwarding attempts: 0 \u00b7 queued is not completed work");
        QTest::newRow("message wins") << QJsonObject{{"id", "f-1"},
                                                     {"status", "queued"},
                                                     {"message", "Laptop is "
                                                                 "offline"},
                                                     {"attempts", 1}}
                                      << true << "f-1"
                                      << "Laptop is offline" << once << "f-1";
        QTest::newRow("empty message") << QJsonObject{{"id", "f-1"}, {"status", "queued"}, {"message", ""}} << true
                                       << "f-1"
                                       << "queued" << none << "f-1";
        QTest::newRow("attempts of another type") << QJsonObject{{"id", "f-1"}, {"attempts", "3"}} << false << "f-1"
                                                  << "" << none << "f-1";
        QTest::newRow("fractional attempts") << QJsonObject{{"id", "f-1"}, {"attempts", 1.5}} << true << "f-1"
                                             << "" << none << "f-1";
        QTest::newRow("keyed by label") << QJsonObject{{"label", "L"}, {"status", "s"}} << true << "L"
                                        << "s" << none << "";
        QTest::newRow("empty id, keyed by label") << QJsonObject{{"id", ""}, {"label", "L"}} << true << "L"
                                                  << "" << none << "";
        QTest::newRow("id of another type") << QJsonObject{{"id", 7}, {"label", 8}} << true << ""
                                            << "" << none << "";
    }

    void forwardedRow()
    {
        QFETCH(QJsonObject, request);
        QFETCH(bool, connected);
        const auto row = ForwardedRequestRow::of(request, connected);
        QTEST(requestRowID(request), "rowID");
        QTEST(row.status, "status");
        QTEST(row.attempts, "attempts");
        QCOMPARE(row.canRetry, connected);
        QFETCH(QString, sentID);
        QCOMPARE(ForwardedRequestRow::retryBody(request), (QJsonObject{{"action", "retry-outbound"}, {"id", sentID}}));
    }

    void aSyncThatChangesOneRequestChangesOneRow()
    {
        auto &client = first();
        const auto a = queuedRequest(QStringLiteral("A"), 1), b = queuedRequest(QStringLiteral("B"), 2),
                   c = queuedRequest(QStringLiteral("C"), 3);
        client.queue().applyQueueSnapshot(sharedQueueReply({a, b, c}, 1), {});
        QueueModel model(*fleet);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto machine = model.machineIndex(client.profileID());
        QCOMPARE(model.rowCount(machine), 3);
        QVERIFY(!model.data(machine, QueueModel::EmptyRole).toBool());
        RowSignals spies(&model);

        auto changed = b;
        changed.status = QStringLiteral("Failed: the agent stopped");
        changed.attempts = 2;
        client.queue().applyQueueSnapshot(sharedQueueReply({a, changed, c}, 2), {});
        QCOMPARE(spies.inserted.size() + spies.removed.size() + spies.moved.size() + spies.reset.size() +
                     spies.layout.size(),
                 0);
        QCOMPARE(spies.changed.size(), 1);
        const auto topLeft = spies.changed.first().at(0).value<QModelIndex>();
        QCOMPARE(topLeft, spies.changed.first().at(1).value<QModelIndex>());
        QCOMPARE(topLeft.parent(), machine);
        QCOMPARE(topLeft.row(), 1);
        QCOMPARE(model.data(topLeft, QueueModel::RowRole).value<QueuedRequestRow>().status, changed.status);

        // A request that ran leaves as one row; one that arrives comes as one row, in the bridge's order.
        spies.clear();
        const auto d = queuedRequest(QStringLiteral("D"), 4);
        client.queue().applyQueueSnapshot(sharedQueueReply({changed, c, d}, 3), {});
        QCOMPARE(spies.removed.size(), 1);
        QCOMPARE(spies.removed.first().at(1).toInt(), 0);
        QCOMPARE(spies.inserted.size(), 1);
        QCOMPARE(spies.inserted.first().at(1).toInt(), 2);
        QCOMPARE(spies.reset.size(), 0);

        // The bridge reorders its queue: the machine's rows are told anew, the list is not reset.
        spies.clear();
        client.queue().applyQueueSnapshot(sharedQueueReply({d, changed, c}, 4), {});
        QCOMPARE(spies.reset.size() + spies.layout.size(), 0);
        QStringList order;
        for (int row = 0; row < model.rowCount(machine); ++row)
            order.append(model.index(row, 0, machine).data(QueueModel::RequestIDRole).toString());
        QCOMPARE(order, (QStringList{"D", "B", "C"}));
    }

    void forwardedRequestsFollowTheQueuedOnes()
    {
        auto &client = first();
        client.queue().setOutbox({queuedRequest(QStringLiteral("A"))});
        QueueModel model(*fleet);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto machine = model.machineIndex(client.profileID());
        RowSignals spies(&model);

        client.projects().setOutgoingProjectRequests({forwarded("f-1", "queued"), forwarded("f-2", "queued")});
        QCOMPARE(model.rowCount(machine), 3);
        QCOMPARE(model.index(1, 0, machine).data(QueueModel::KindRole).value<QueueModel::Kind>(),
                 QueueModel::Kind::Forwarded);
        QCOMPARE(model.index(2, 0, machine).data(QueueModel::RequestIDRole).toString(), QStringLiteral("f-2"));

        // The next poll changes one of them: one row changes.
        spies.clear();
        client.projects().setOutgoingProjectRequests({forwarded("f-1", "queued"), forwarded("f-2", "delivered")});
        QCOMPARE(spies.inserted.size() + spies.removed.size() + spies.reset.size(), 0);
        QCOMPARE(spies.changed.size(), 1);
        QCOMPARE(spies.changed.first().at(0).value<QModelIndex>().row(), 2);

        // A queued request added above keeps them below it.
        client.queue().setOutbox({queuedRequest(QStringLiteral("A")), queuedRequest(QStringLiteral("B"))});
        QCOMPARE(model.index(3, 0, machine).data(QueueModel::RequestIDRole).toString(), QStringLiteral("f-2"));

        // Objects without an identity of their own are still all shown.
        client.projects().setOutgoingProjectRequests({QJsonObject{{"text", "one"}}, QJsonObject{{"text", "two"}}});
        QCOMPARE(model.rowCount(machine), 4);
        QCOMPARE(model.index(3, 0, machine).data(QueueModel::RowRole).value<ForwardedRequestRow>().text,
                 QStringLiteral("two"));
        client.projects().setOutgoingProjectRequests({});
        client.queue().setOutbox({});
        QCOMPARE(model.rowCount(machine), 0);
        QVERIFY(model.data(machine, QueueModel::EmptyRole).toBool());
    }

    void everyMachineHasItsSection()
    {
        QueueModel model(*fleet);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 1);
        fleet->addProfile();
        fleet->addProfile();
        QCOMPARE(model.rowCount(), 3);
        const auto second = fleet->profiles().at(1).id, third = fleet->profiles().at(2).id;
        QCOMPARE(model.index(2, 0).data(QueueModel::HostRole).toString(), third);

        // A machine's requests and state show in its own section.
        auto *client = fleet->session(third);
        client->queue().setOutbox({queuedRequest(QStringLiteral("T"))});
        QCOMPARE(model.rowCount(model.machineIndex(third)), 1);
        QCOMPARE(model.rowCount(model.machineIndex(second)), 0);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        client->queue().setQueueSyncMessage(QStringLiteral("Queue synced with this bridge"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).value<QModelIndex>(), model.machineIndex(third));
        const auto header = model.machineIndex(third).data(QueueModel::RowRole).value<QueueSectionHeader>();
        QCOMPARE(header.syncMessage, QStringLiteral("Queue synced with this bridge"));
        QVERIFY(header.syncPending);
        QCOMPARE(header.connectionLine, QStringLiteral("Offline \u00b7 bridge unknown"));

        // A renamed chat renames its requests.
        changed.clear();
        client->chats().applyChatPreferences(QJsonObject{{"chatTitles", QJsonObject{{"thread-1", "Renamed"}}}});
        QTRY_COMPARE(
            model.index(0, 0, model.machineIndex(third)).data(QueueModel::RowRole).value<QueuedRequestRow>().title,
            QStringLiteral("Renamed"));

        fleet->removeProfile(second);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.index(1, 0).data(QueueModel::HostRole).toString(), third);
        QCOMPARE(model.rowCount(model.index(1, 0)), 1);
    }
};

QUILLMAR_TEST(QueueModelTest)
#include "QueueModelTest.moc"
