#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "FakeNetworkPathMonitor.h"
#include "Fleet/BridgeFleet.h"
#include "Kit/MessageLine.h"
#include "Queue/QueueEditorModel.h"
#include "Queue/QueueRequestEditor.h"
#include "Queue/QueueState.h"
#include "QueueFixtures.h"
#include "QueueTabFixtures.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

using namespace QueueFixtures;

namespace {
const QString id = QStringLiteral("REQUEST");

// A request paused for editing on this device.
QueuedRequest beingEdited(const QString &draft)
{
    auto request = queuedRequest(id, 4);
    request.status = QStringLiteral("Paused");
    request.editDraft = draft;
    request.editBaseRevision = 4;
    return request;
}

} // namespace

// The queued-request editor: when its save may be used, and the sheet that keeps every keystroke.
class QueueEditorTest : public QObject, FleetOnFakeBridge
{
    Q_OBJECT

    void setConnected(bool connected)
    {
        client->connectionStateChanged(connected ? BridgeConnectionDriver::State::connected()
                                                 : BridgeConnectionDriver::State::disconnected());
    }

    std::unique_ptr<QueueRequestEditor> openEditor()
    {
        auto editor = std::make_unique<QueueRequestEditor>(fleet.get(), client->profileID(), id, nullptr);
        editor->present();
        return editor;
    }

    QList<QJsonObject> queueActions() const { return posted(QStringLiteral("/queue")); }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        start();
    }

    void cleanup() { stop(); }

    void saveIsOfferedOnlyForASavableDraft_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("saving");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QVariant>("draft");
        QTest::addColumn<int>("attachments");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("savedEdit");
        QTest::addColumn<bool>("enabled");

        const QString paused = QStringLiteral("Paused");
        QTest::newRow("a draft") << true << false << true << QVariant("Fix it") << 0 << paused << false << true;
        QTest::newRow("offline") << false << false << true << QVariant("Fix it") << 0 << paused << false << false;
        QTest::newRow("while saving") << true << true << true << QVariant("Fix it") << 0 << paused << false << false;
        QTest::newRow("request gone") << true << false << false << QVariant("Fix it") << 0 << paused << false << false;
        QTest::newRow("white space only")
            << true << false << true << QVariant(" \n\t ") << 0 << paused << false << false;
        QTest::newRow("white space with a photo")
            << true << false << true << QVariant(" \n ") << 1 << paused << false << true;
        QTest::newRow("white space with a file")
            << true << false << true << QVariant(" ") << 2 << paused << false << true;
        QTest::newRow("no draft") << true << false << true << QVariant() << 1 << paused << false << false;
        QTest::newRow("needs review") << true << false << true << QVariant("Fix it") << 0
                                      << "Needs review: Check the chat." << false << false;
        QTest::newRow("saved edit waiting")
            << true << false << true << QVariant("Fix it") << 0 << paused << true << true;
    }

    void saveIsOfferedOnlyForASavableDraft()
    {
        QFETCH(bool, connected);
        QFETCH(bool, saving);
        QFETCH(bool, found);
        QFETCH(QVariant, draft);
        QFETCH(int, attachments);
        QFETCH(QString, status);
        QFETCH(bool, savedEdit);
        auto request = queuedRequest(id, 4);
        request.status = status;
        if (draft.isValid())
            request.editDraft = draft.toString();
        if (attachments == 1)
            request.attachments = QList<ChatAttachment>{{QString(64, QLatin1Char('a')), std::nullopt}};
        if (attachments == 2)
            request.attachments = QList<ChatAttachment>{{QString(64, QLatin1Char('b')), QStringLiteral("plan.txt")}};
        if (savedEdit)
            request.editReplacementID = QStringLiteral("NEXT");
        QTEST(QueueEditorModel::canSave(connected, saving, found ? std::optional(request) : std::nullopt), "enabled");
    }

    void everyKeystrokeIsKeptOnThisDevice()
    {
        client->queue().setOutbox({beingEdited(QStringLiteral("Fix"))});
        auto editor = openEditor();
        auto *field = editor->textField();
        QCOMPARE(field->toPlainText(), QStringLiteral("Fix"));
        QVERIFY(!editor->saveButton()->isEnabled());
        QCOMPARE(editor->cancelButton()->text(), QStringLiteral("Cancel"));
        QCOMPARE(editor->saveButton()->accessibleName(), QStringLiteral("Save & resume queue"));
        QCOMPARE(editor->saveButton()->text().replace(QStringLiteral("&&"), QStringLiteral("&")),
                 QStringLiteral("Save & resume queue"));

        QSignalSpy stored(&client->queue(), &QueueState::outboxRowsChanged);
        field->moveCursor(QTextCursor::End);
        QTest::keyClicks(field, QStringLiteral(" now"));
        QCOMPARE(stored.size(), 4);
        QCOMPARE(client->queue().request(id)->editDraft, std::optional<QString>(QStringLiteral("Fix now")));
        QCOMPARE(field->toPlainText(), QStringLiteral("Fix now"));

        // Saving needs the bridge, and text or an attachment to send.
        setConnected(true);
        QVERIFY(editor->saveButton()->isEnabled());
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("  "));
        QVERIFY(!editor->saveButton()->isEnabled());
        QCOMPARE(client->queue().request(id)->editDraft, std::optional<QString>(QStringLiteral("  ")));

        // Cancel resumes the request as it was on the bridge.
        editor->cancelButton()->click();
        QVERIFY(!editor->isVisible());
        QTRY_COMPARE(queueActions().size(), 1);
        QCOMPARE(queueActions().first().value("action").toString(), QStringLiteral("resume"));
        QCOMPARE(queueActions().first().value("revision").toInt(), 4);
    }

    void aSavedEditIsLockedAndClosingLeavesItWaiting()
    {
        auto request = beingEdited(QStringLiteral("Fix it twice"));
        request.editReplacementID = QStringLiteral("NEXT");
        client->queue().setOutbox({request});
        auto editor = openEditor();
        auto *locked = editor->findChild<QPlainTextEdit *>(QStringLiteral("lockedText"));
        QVERIFY(locked->isVisible());
        QVERIFY(locked->isReadOnly());
        QCOMPARE(locked->toPlainText(), QStringLiteral("Fix it twice"));
        QVERIFY(!editor->textField()->isVisible());
        QCOMPARE(editor->cancelButton()->text(), QStringLiteral("Close"));

        editor->cancelButton()->click();
        QVERIFY(!editor->isVisible());
        QTest::qWait(0);
        QCOMPARE(queueActions().size(), 0);
        QCOMPARE(client->queue().request(id)->editDraft, std::optional<QString>(QStringLiteral("Fix it twice")));
    }

    void aRequestThatLeavesShowsThatItWasUpdated()
    {
        client->queue().setOutbox({beingEdited(QStringLiteral("Fix"))});
        auto editor = openEditor();
        auto *pages = editor->findChild<QStackedWidget *>();
        QCOMPARE(pages->currentWidget()->objectName(), QString());

        client->queue().setOutbox({});
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("requestUpdated"));
        QCOMPARE(editor->cancelButton()->text(), QStringLiteral("Cancel"));
        QVERIFY(!editor->saveButton()->isEnabled());
        editor->cancelButton()->click();
        QVERIFY(!editor->isVisible());
        QTest::qWait(0);
        QCOMPARE(queueActions().size(), 0);
    }

    void aRefusedSaveKeepsTheSheetAndTheDraft()
    {
        client->queue().setOutbox({beingEdited(QStringLiteral("Fix it now"))});
        setConnected(true);
        auto editor = openEditor();
        auto refused = FakeBridge::Reply::error(409, QStringLiteral("This request changed on the bridge meanwhile."));
        refused.hold = true;
        bridge->routeOnce("POST", QStringLiteral("/queue"), refused);

        editor->saveButton()->click();
        QTRY_COMPARE(bridge->heldCount(), 1);
        // A running save ends in the sheet.
        QVERIFY(editor->model()->saving());
        QVERIFY(!editor->cancelButton()->isEnabled());
        QVERIFY(!editor->saveButton()->isEnabled());
        QTest::keyClick(editor.get(), Qt::Key_Escape);
        QVERIFY(editor->isVisible());
        bridge->release();

        auto *error = editor->findChild<MessageLine *>(QStringLiteral("saveError"));
        QTRY_VERIFY(!editor->model()->saving());
        QCOMPARE(error->text(), QStringLiteral("This request changed on the bridge meanwhile."));
        QCOMPARE(error->textFormat(), Qt::PlainText);
        QVERIFY(editor->isVisible());
        QCOMPARE(client->queue().request(id)->editDraft, std::optional<QString>(QStringLiteral("Fix it now")));
        const auto sent = queueActions().first();
        QCOMPARE(sent.value("action").toString(), QStringLiteral("edit"));
        QCOMPARE(sent.value("text").toString(), QStringLiteral("Fix it now"));

        // The next save clears the message first, and a save that goes through closes the sheet.
        auto saved = queuedRequest(id, 5);
        saved.text = QStringLiteral("Fix it now");
        bridge->routeOnce("POST", QStringLiteral("/queue"), FakeBridge::Reply::json(sharedQueueReply({saved}, 9)));
        QSignalSpy finished(editor.get(), &QDialog::finished);
        editor->saveButton()->click();
        QVERIFY(error->text().isEmpty());
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
        QVERIFY(!client->queue().request(id)->editDraft);
    }
};

QUILLMAR_TEST(QueueEditorTest)
#include "QueueEditorTest.moc"
