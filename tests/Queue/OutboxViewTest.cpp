#include "Queue/OutboxView.h"

#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "FakeNetworkPathMonitor.h"
#include "Fleet/BridgeFleet.h"
#include "Projects/ProjectsState.h"
#include "Queue/QueueModel.h"
#include "Queue/QueueRequestEditor.h"
#include "Queue/QueueState.h"
#include "QueueFixtures.h"
#include "QueueTabFixtures.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace QueueFixtures;

namespace {
QString labelText(QWidget *row, const QString &name)
{
    auto *label = row->findChild<QLabel *>(name);
    return label && !label->isHidden() ? label->text() : QString();
}

QPushButton *button(QWidget *row, const QString &name)
{
    return row->findChild<QPushButton *>(name);
}

bool shows(QWidget *widget)
{
    return widget && widget->isVisibleTo(widget->window());
}
} // namespace

// The Queue tab's widgets on a real fleet: each machine's section, the rows and their buttons, and
// where the actions go.
class OutboxViewTest : public QObject, FleetOnFakeBridge
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        start();
    }

    void cleanup() { stop(); }

    void eachMachineShowsItsOwnQueue()
    {
        fleet->addProfile();
        const auto other = fleet->profiles().at(1).id;
        auto sending = queuedRequest(QStringLiteral("SENDING"), 1);
        sending.status = QStringLiteral("Sending\u2026");
        auto review = queuedRequest(QStringLiteral("REVIEW"), 2);
        review.status = QStringLiteral("Needs review: Delivery is uncertain.");
        auto queued = queuedRequest(QStringLiteral("QUEUED"), 3);
        queued.text = QStringLiteral("<b>not bold</b>");
        client->queue().applyQueueSnapshot(sharedQueueReply({sending, review, queued}, 1), {});

        OutboxView view(fleet.get());
        view.resize(900, 900);
        view.show();
        auto *mine = view.machineSection(client->profileID());
        auto *theirs = view.machineSection(other);
        QVERIFY(mine && theirs);
        QVERIFY(!shows(mine->findChild<QLabel *>(QStringLiteral("emptyNote"))));
        QVERIFY(shows(theirs->findChild<QLabel *>(QStringLiteral("emptyNote"))));
        QCOMPARE(labelText(theirs, QStringLiteral("connectionLine")), QStringLiteral("Offline \u00b7 bridge unknown"));
        QCOMPARE(labelText(theirs, QStringLiteral("syncMessage")), QStringLiteral("Not synced yet"));

        auto *sendingRow = view.requestRow(client->profileID(), QStringLiteral("SENDING"));
        QVERIFY(!shows(sendingRow->findChild<QWidget *>(QStringLiteral("rowButtons"))));
        auto *reviewRow = view.requestRow(client->profileID(), QStringLiteral("REVIEW"));
        QVERIFY(!button(reviewRow, QStringLiteral("editButton"))->isEnabled());
        QVERIFY(!shows(button(reviewRow, QStringLiteral("retryButton"))));
        QVERIFY(button(reviewRow, QStringLiteral("removeButton"))->isEnabled());
        QVERIFY(shows(reviewRow->findChild<QLabel *>(QStringLiteral("reviewNote"))));
        auto *queuedRow = view.requestRow(client->profileID(), QStringLiteral("QUEUED"));
        QCOMPARE(labelText(queuedRow, QStringLiteral("textLabel")), QStringLiteral("<b>not bold</b>"));
        QCOMPARE(queuedRow->findChild<QLabel *>(QStringLiteral("textLabel"))->textFormat(), Qt::PlainText);
        QVERIFY(shows(button(queuedRow, QStringLiteral("retryButton"))));
        QVERIFY(!shows(queuedRow->findChild<QLabel *>(QStringLiteral("reviewNote"))));

        // A sync that changes one request redraws its row in place; one that arrives elsewhere adds its row.
        queued.status = QStringLiteral("Failed: the agent stopped");
        client->queue().applyQueueSnapshot(sharedQueueReply({sending, review, queued}, 2), {});
        QCOMPARE(view.requestRow(client->profileID(), QStringLiteral("QUEUED")), queuedRow);
        QCOMPARE(labelText(queuedRow, QStringLiteral("statusLabel")), QStringLiteral("Failed: the agent stopped"));
        fleet->session(other)->queue().setOutbox({queuedRequest(QStringLiteral("THEIRS"))});
        QVERIFY(view.requestRow(other, QStringLiteral("THEIRS")));
        QVERIFY(!shows(theirs->findChild<QLabel *>(QStringLiteral("emptyNote"))));

        // A machine that goes away takes its section.
        fleet->removeProfile(other);
        QVERIFY(!view.machineSection(other));
    }

    void aForwardedRequestIsRetriedThroughItsBridge()
    {
        const QJsonArray outgoing{QJsonObject{{"id", "f-1"},
                                              {"name", "Laptop"},
                                              {"text", "Build the widget"},
                                              {"status", "queued"},
                                              {"message", "Laptop is offline"},
                                              {"attempts", 2}}};
        bridge->routeOnce(
            "GET", QStringLiteral("/events"),
            FakeBridge::Reply::json({{"cursor", 1}, {"events", QJsonArray()}, {"outgoingProjectRequests", outgoing}}));
        OutboxView view(fleet.get());
        view.show();
        client->connectionDelay = [](int) { return 0.2; };
        startConnecting(client);
        QTRY_VERIFY(view.requestRow(client->profileID(), QStringLiteral("f-1")));
        auto *row = view.requestRow(client->profileID(), QStringLiteral("f-1"));
        QCOMPARE(labelText(row, QStringLiteral("titleLabel")), QStringLiteral("Request to Laptop"));
        QCOMPARE(labelText(row, QStringLiteral("statusLabel")), QStringLiteral("Laptop is offline"));
        QCOMPARE(labelText(row, QStringLiteral("attemptsLabel")),
                 QStringLiteral("Forwarding attempts: 2 \u00b7 queued is not completed work"));
        // Only forwarded requests: nothing says the queue is empty.
        QVERIFY(!shows(view.machineSection(client->profileID())->findChild<QLabel *>(QStringLiteral("emptyNote"))));

        auto *retry = button(row, QStringLiteral("retryForwardingButton"));
        QTRY_VERIFY(retry->isEnabled());
        QCOMPARE(labelText(view.machineSection(client->profileID()), QStringLiteral("connectionLine")),
                 QStringLiteral("Connected \u00b7 bridge 62"));
        retry->click();
        QTRY_COMPARE(posted(QStringLiteral("/collaboration/link")).size(), 1);
        QCOMPARE(posted(QStringLiteral("/collaboration/link")).first(),
                 (QJsonObject{{"action", "retry-outbound"}, {"id", "f-1"}}));

        // Without its bridge the retry cannot be asked for.
        bridge->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!client->connected(), 60000);
        QVERIFY(!retry->isEnabled());
    }

    void removingTellsItsRefusalInTheTab()
    {
        auto synced = queuedRequest(QStringLiteral("SYNCED"), 7);
        client->queue().applyQueueSnapshot(sharedQueueReply({synced}, 1), {});
        client->queue().setOutbox({synced, queuedRequest(QStringLiteral("LOCAL"))});
        OutboxView view(fleet.get());
        view.show();

        // Kept only on this device and on no way to the bridge: removed here.
        button(view.requestRow(client->profileID(), QStringLiteral("LOCAL")), QStringLiteral("removeButton"))->click();
        QTRY_VERIFY(!view.requestRow(client->profileID(), QStringLiteral("LOCAL")));
        QVERIFY(!client->queue().request(QStringLiteral("LOCAL")));
        QVERIFY(!view.refusalAlert());

        // The bridge refuses: the tab says why, and the request stays.
        bridge->routeOnce("POST", QStringLiteral("/queue"),
                          FakeBridge::Reply::error(409, QStringLiteral("This request changed meanwhile.")));
        button(view.requestRow(client->profileID(), QStringLiteral("SYNCED")), QStringLiteral("removeButton"))->click();
        QTRY_VERIFY(view.refusalAlert());
        QCOMPARE(view.refusalAlert()->windowTitle(), QStringLiteral("Queued request"));
        QCOMPARE(view.refusalAlert()->text(), QStringLiteral("This request changed meanwhile."));
        QCOMPARE(view.refusalAlert()->textFormat(), Qt::PlainText);
        QCOMPARE(posted(QStringLiteral("/queue")).first(),
                 (QJsonObject{{"id", "SYNCED"}, {"action", "remove"}, {"revision", 7}}));
        QVERIFY(view.requestRow(client->profileID(), QStringLiteral("SYNCED")));
        view.refusalAlert()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!view.refusalAlert());
        QCOMPARE(view.model()->refusal(), QString());
    }

    void editingOpensTheEditorOrSaysWhyNot()
    {
        auto queued = queuedRequest(QStringLiteral("QUEUED"), 3);
        auto left = queuedRequest(QStringLiteral("LEFT"), 4);
        left.status = QStringLiteral(
            "Needs review: This request left the shared queue. Your unsent edit is kept on this device.");
        left.editDraft = QStringLiteral("kept");
        client->queue().applyQueueSnapshot(sharedQueueReply({queued}, 1), {});
        client->queue().setOutbox({queued, left});
        auto paused = queued;
        paused.status = QStringLiteral("Paused");
        paused.revision = 5;
        bridge->routeOnce("POST", QStringLiteral("/queue"), FakeBridge::Reply::json(sharedQueueReply({paused}, 2)));
        OutboxView view(fleet.get());
        view.show();

        auto *leftRow = view.requestRow(client->profileID(), QStringLiteral("LEFT"));
        QCOMPARE(button(leftRow, QStringLiteral("editButton"))->text(), QStringLiteral("Resume editing"));
        button(leftRow, QStringLiteral("editButton"))->click();
        QTRY_VERIFY(view.refusalAlert());
        QCOMPARE(view.refusalAlert()->text(),
                 QStringLiteral("This request cannot be edited while sending or awaiting review."));
        QVERIFY(!view.editor());
        view.refusalAlert()->button(QMessageBox::Ok)->click();

        auto *row = view.requestRow(client->profileID(), QStringLiteral("QUEUED"));
        button(row, QStringLiteral("editButton"))->click();
        QTRY_VERIFY(view.editor());
        QVERIFY(view.editor()->isVisible());
        QCOMPARE(view.editor()->target(), (QueueEditTarget{client->profileID(), QStringLiteral("QUEUED")}));
        QCOMPARE(posted(QStringLiteral("/queue")).first(),
                 (QJsonObject{{"id", "QUEUED"}, {"action", "pause"}, {"revision", 3}}));
        QCOMPARE(labelText(row, QStringLiteral("statusLabel")), QStringLiteral("Paused for editing"));
        QCOMPARE(button(row, QStringLiteral("editButton"))->text(), QStringLiteral("Resume editing"));
        QVERIFY(!shows(button(row, QStringLiteral("retryButton"))));

        // Closing the sheet without its buttons leaves the request paused with its draft.
        QTest::keyClick(view.editor(), Qt::Key_Escape);
        QTRY_VERIFY(!view.editor());
        QVERIFY(!view.model()->editing());
        QCOMPARE(client->queue().request(QStringLiteral("QUEUED"))->editDraft,
                 std::optional<QString>(QStringLiteral("Fix the build")));
        QCOMPARE(posted(QStringLiteral("/queue")).size(), 1);
    }
};

QUILLMAR_TEST(OutboxViewTest)
#include "OutboxViewTest.moc"
