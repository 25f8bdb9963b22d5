#include "AttachmentFixtures.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatPhotos.h"
#include "Chats/ChatPhotosModel.h"
#include "Chats/ChatTimelineModel.h"
#include "Chats/ChatsState.h"
#include "Chats/ConversationModel.h"
#include "Chats/ConversationView.h"
#include "Chats/MessageComposer.h"
#include "Chats/TimelinePane.h"
#include "Notifications/NotificationRequests.h"
#include "RealAgent.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "StandInClient.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
// Bounds a hang, not a speed: the stand-in bridge and its agent share a loaded machine.
constexpr int generous = 120000;

QStringList rows(const QAbstractItemModel &model, int role = ChatTimelineModel::TextRole)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list.append(model.index(row, 0).data(role).toString());
    return list;
}

// What the user does to send: types into the composer and presses Return.
void typeAndSend(ConversationView &view, const QString &text)
{
    view.composer()->setFocus();
    QTest::keyClicks(view.composer(), text);
    QTest::keyClick(view.composer(), Qt::Key_Return);
}
} // namespace

// The conversation screen on a real client of the stand-in bridge, driven with clicks and keys.
class ConversationViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandInBridge> bridge;
    std::unique_ptr<Remote> client;
    std::unique_ptr<ConversationView> view;

    // A client connected to the bridge, a new chat selected and its screen shown.
    void openNewChat()
    {
        client = standInClient(u"pairing"_s, *bridge);
        QTRY_VERIFY_WITH_TIMEOUT(client->connected(), generous);
        wait(client->chats().startThread());
        QVERIFY(client->chats().selected());
        view = std::make_unique<ConversationView>(*client, client->chats().selected()->id);
        view->resize(1100, 760);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    QAbstractItemModel &conversationRows() const { return *view->conversationPane()->list()->model(); }
    QAbstractItemModel &activityRows() const { return *view->activityPane()->list()->model(); }

    // The answer to "hello" streams into the conversation pane, row by row, and the composer empties.
    void sayHello(const QString &answer)
    {
        QAbstractItemModelTester tester(&conversationRows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QStringList seen;
        connect(&conversationRows(), &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &first) {
                    if (first.data(ChatTimelineModel::RoleRole) == u"CODEX"_s)
                        seen.append(first.data(ChatTimelineModel::TextRole).toString());
                });
        view->composer()->setFocus();
        QTest::keyClicks(view->composer(), u"hello"_s);
        QTest::keyClick(view->composer(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(view->composer()->toPlainText(), u"hello\n"_s);
        QTest::qWait(50);
        QCOMPARE(conversationRows().rowCount(), 0);
        QVERIFY(!view->model().sending());
        QTest::keyClick(view->composer(), Qt::Key_Backspace);
        QTest::keyClick(view->composer(), Qt::Key_Return);

        QTRY_COMPARE_WITH_TIMEOUT(rows(conversationRows()), (QStringList{u"hello"_s, answer}), generous);
        QCOMPARE(rows(conversationRows(), ChatTimelineModel::RoleRole), (QStringList{u"YOU"_s, u"CODEX"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(!view->model().sending(), generous);
        QCOMPARE(view->composer()->toPlainText(), QString());
        QVERIFY2(seen.size() >= 3, qPrintable(seen.join(u'|')));
        for (qsizetype index = 1; index < seen.size(); ++index)
            QVERIFY2(answer.startsWith(seen.at(index)) && seen.at(index).size() >= seen.at(index - 1).size(),
                     qPrintable(seen.join(u'|')));
        QCOMPARE(seen.constLast(), answer);
        QTRY_VERIFY_WITH_TIMEOUT(view->workingBar()->isHidden(), generous);
    }

private Q_SLOTS:
    void init()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge is not in this checkout.");
        TestEnvironment::current()->renew();
        bridge = std::make_unique<StandInBridge>();
    }

    void cleanup()
    {
        view.reset();
        client.reset();
        bridge.reset();
        ChatPhotos::chooser() = nullptr;
    }

    void aTypedMessageIsAnsweredInPlace()
    {
        // Deltas far enough apart that the event stream brings them one by one.
        qputenv("QUILLMAR_SIM_DELAY", "0.15");
        const auto restoreDelay = qScopeGuard([] { qunsetenv("QUILLMAR_SIM_DELAY"); });
        QVERIFY2(bridge->start(), qPrintable(bridge->output()));
        openNewChat();
        QVERIFY(view->placeholderPage()->isHidden());
        QVERIFY(view->activityPane()->isHidden());
        QCOMPARE(view->composer()->placeholderText(), u"Send a message…"_s);
        const auto answer = u"Simulated agent here. You said: hello"_s;
        sayHello(answer);

        // Any row's text can be copied: the row selected and the copy key, or a read-only field over it.
        auto *list = view->conversationPane()->list();
        const auto answerRow = list->model()->index(1, 0);
        list->setCurrentIndex(answerRow);
        list->setFocus();
        QTest::keySequence(list, QKeySequence::Copy);
        QCOMPARE(QApplication::clipboard()->text(), answer);
        list->edit(answerRow);
        auto *field = list->findChild<QPlainTextEdit *>(u"rowText"_s);
        QVERIFY(field);
        QVERIFY(field->isReadOnly());
        QCOMPARE(field->toPlainText(), answer);
    }

    void aCommandWaitsForPermissionAndStops()
    {
        QVERIFY2(bridge->start(), qPrintable(bridge->output()));
        openNewChat();
        NotificationRequests requests;
        view->setReviewRequests(&requests);
        typeAndSend(*view, u"run ls"_s);

        QTRY_VERIFY_WITH_TIMEOUT(view->workingBar()->isVisible(), generous);
        QVERIFY(view->activityPane()->isVisible());
        QVERIFY(view->deliverySwitch()->isVisible());
        QCOMPARE(view->composer()->placeholderText(), u"Add information to the current work…"_s);
        QTRY_COMPARE_WITH_TIMEOUT(rows(activityRows(), ChatTimelineModel::RoleRole), QStringList{u"COMMAND"_s},
                                  generous);
        QTRY_COMPARE_WITH_TIMEOUT(view->conversationPane()->requestButtons().size(), 1, generous);
        auto *card = view->conversationPane()->cards().constLast();
        const auto texts = [card] {
            QStringList list;
            for (const auto *label : card->findChildren<QLabel *>())
                list.append(label->text());
            return list;
        }();
        QVERIFY2(texts.contains(u"PERMISSION NEEDED"_s), qPrintable(texts.join(u'|')));
        QVERIFY2(texts.contains(u"Allow a command on your computer?"_s), qPrintable(texts.join(u'|')));
        auto *review = view->conversationPane()->requestButtons().constFirst();
        QCOMPARE(review->text(), u"Review request"_s);
        QTest::mouseClick(review, Qt::LeftButton);
        QVERIFY(requests.reviewRequested());

        // Queue a follow-up: the switch changes the field's prompt at once.
        QTest::mouseClick(view->queueButton(), Qt::LeftButton);
        QCOMPARE(view->composer()->placeholderText(), u"Queue a follow-up…"_s);

        QTest::mouseClick(view->stopButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(view->workingBar()->isHidden(), generous);
        QTRY_VERIFY_WITH_TIMEOUT(view->conversationPane()->requestButtons().isEmpty(), generous);
        // The pane stays after the turn while the timeline holds activity rows.
        QCOMPARE(view->activityPane()->isVisible(), activityRows().rowCount() > 0);
        QVERIFY(view->deliverySwitch()->isHidden());
    }

    void aPhotoAndAFileGoWithTheMessage()
    {
        QVERIFY2(bridge->start(), qPrintable(bridge->output()));
        openNewChat();
        QTemporaryDir picked;
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkMagenta);
        const auto png = picked.filePath(u"picture.png"_s);
        writeFile(png, encodeImage(image, "png"));
        const auto notes = picked.filePath(u"notes.txt"_s);
        writeFile(notes, "Plain notes.\n");
        ChatPhotos::chooser() = [&](QWidget *, ChatPhotos::Pick pick) {
            // The photo dialog keeps only images; the file dialog anything.
            return pick == ChatPhotos::Pick::Photos ? QStringList{notes, png} : QStringList{notes};
        };
        auto *strip = view->photos();
        QVERIFY(strip);
        QTest::mouseClick(strip->photosButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(strip->model().rowCount(), 1, generous);
        QVERIFY(!strip->model().index(0).data(ChatPhotosModel::IsFileRole).toBool());
        QTRY_VERIFY(strip->filesButton()->isEnabled());
        QTest::mouseClick(strip->filesButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(strip->model().rowCount(), 2, generous);
        QCOMPARE(strip->chips().size(), 2);
        QVERIFY(strip->model().error().isEmpty());

        typeAndSend(*view, u"see attached"_s);
        QTRY_VERIFY_WITH_TIMEOUT(conversationRows().rowCount() >= 1, generous);
        const auto you = conversationRows().index(0, 0);
        QCOMPARE(you.data(ChatTimelineModel::RoleRole).toString(), u"YOU"_s);
        QCOMPARE(you.data(ChatTimelineModel::TextRole).toString(), u"see attached"_s);
        QCOMPARE(you.data(ChatTimelineModel::PhotosRole).toStringList().size(), 1);
        QCOMPARE(you.data(ChatTimelineModel::FilesRole).toStringList(), QStringList{u"notes.txt"_s});
        // The sent attachments left the draft.
        QTRY_COMPARE_WITH_TIMEOUT(strip->model().rowCount(), 0, generous);
    }

    void anOfflineBridgeShowsTheBannerUntilReconnected()
    {
        QVERIFY2(bridge->start(), qPrintable(bridge->output()));
        openNewChat();
        QVERIFY(view->offlineBanner()->isHidden());
        bridge->stop();
        QTRY_VERIFY_WITH_TIMEOUT(view->offlineBanner()->isVisible(), generous);
        view->composer()->setFocus();
        QTest::keyClicks(view->composer(), u"later"_s);
        QVERIFY(!view->sendButton()->isEnabled());
        QTest::keyClick(view->composer(), Qt::Key_Return);
        QVERIFY(!view->model().sending());

        QVERIFY2(bridge->restart(), qPrintable(bridge->output()));
        QTRY_VERIFY2_WITH_TIMEOUT(view->reconnectButton()->isEnabled(), qPrintable(client->connectionMessage()),
                                  generous);
        QTest::mouseClick(view->reconnectButton(), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(view->offlineBanner()->isHidden(), qPrintable(client->connectionMessage()),
                                  generous);
        QVERIFY(view->sendButton()->isEnabled());
    }

    void theRealAgentAnswersInPlace()
    {
        if (!RealAgent::startBridge(*bridge))
            return;
        openNewChat();
        sayHello(u"Model server here. You said: hello"_s);
    }
};

QUILLMAR_TEST(ConversationViewTest)
#include "ConversationViewTest.moc"
