#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Chats/ConversationModel.h"
#include "Chats/ConversationView.h"
#include "Chats/MessageComposer.h"
#include "Core/Async.h"
#include "Core/QuillmarError.h"
#include "Kit/Theme.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
const QString first = u"019a0000-0000-7000-8000-000000000001"_s;
const QString second = u"019a0000-0000-7000-8000-000000000002"_s;

Chat chat(const QString &id)
{
    return Chat{id, u"Chat"_s, QString(), u"idle"_s, 0, std::nullopt};
}

// A connected client of build 40 with one chat selected, and a screen whose hand-offs and sends the test
// holds and ends.
struct Rig
{
    struct Call
    {
        QString chat;
        bool release = false;
    };

    Remote remote{u"handoff-rig"_s};
    ConversationView view{remote, QString()};
    ConversationModel &model = view.model();
    QList<Call> calls;
    AsyncEvent answer;
    QString failure;
    AsyncEvent delivered;

    Rig()
    {
        remote.connectionStateChanged(BridgeConnectionDriver::State::connected());
        remote.setBridgeBuild(u"40"_s);
        remote.chats().selectChat(chat(first));
        model.setHandOffCall([this](Chat chat, bool release) -> QCoro::Task<void> {
            calls.append({chat.id, release});
            const auto done = answer;
            co_await done;
            if (!failure.isEmpty())
                throw QuillmarError(u"Quillmar"_s, 1, failure);
        });
        model.setDeliver([this](bool, QString, Chat, QString, QList<ChatAttachment>) -> QCoro::Task<void> {
            const auto done = delivered;
            co_await done;
        });
    }

    void finish()
    {
        answer.fire();
        QTRY_VERIFY(!model.handingOff());
    }
};
} // namespace

// The hand-off controls of the conversation screen: who manages the chat, which buttons it offers and
// when, and the result line of a release or a reclaim.
class HandOffTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void theMainButtonNeedsAnIdleConnectedBridgeOfBuild40_data()
    {
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("build 40, idle and connected") << u"40"_s << QString() << true;
        QTest::newRow("build 39") << u"39"_s << QString() << false;
        QTest::newRow("build not reported") << u"\u2014"_s << QString() << false;
        QTest::newRow("empty build") << QString() << QString() << false;
        QTest::newRow("build 40a") << u"40a"_s << QString() << false;
        QTest::newRow("build 62") << u"62"_s << QString() << true;
        QTest::newRow("disconnected") << u"40"_s << u"disconnected"_s << false;
        QTest::newRow("a turn runs") << u"40"_s << u"turn"_s << false;
        QTest::newRow("a send runs") << u"40"_s << u"sending"_s << false;
        QTest::newRow("a hand-off runs") << u"40"_s << u"handing off"_s << false;
        QTest::newRow("handed over, take back on build 40") << u"40"_s << u"released"_s << true;
        QTest::newRow("handed over, build 39") << u"39"_s << u"released"_s << false;
        QTest::newRow("handed over, a turn runs") << u"40"_s << u"released turn"_s << false;
    }

    void theMainButtonNeedsAnIdleConnectedBridgeOfBuild40()
    {
        QFETCH(QString, build);
        QFETCH(QString, state);
        QFETCH(bool, enabled);
        Rig rig;
        rig.remote.setBridgeBuild(build);
        if (state.startsWith(u"released"))
            rig.remote.chats().setReleasedChats({{first, u"released"_s}});
        if (state == u"disconnected")
            rig.remote.connectionStateChanged(BridgeConnectionDriver::State::disconnected());
        else if (state.endsWith(u"turn"))
            rig.remote.chats().setActiveTurn(first, u"turn-1"_s);
        else if (state == u"handing off")
            rig.model.handOff();
        else if (state == u"sending") {
            rig.remote.chats().setComposerDraft(first, u"hello"_s);
            rig.model.send();
            QVERIFY(rig.model.sending());
        }

        QCOMPARE(rig.model.handOffEnabled(), enabled);
        QCOMPARE(rig.view.handOffButton()->isEnabled(), enabled);
        QCOMPARE(rig.view.handOffButton()->text(),
                 state.startsWith(u"released") ? u"Take back in Quillmar"_s : u"Release to Codex"_s);

        // A press on a refused button sends nothing; the action itself refuses while a turn, a send or
        // a hand-off runs, and leaves the build and the connection to the button.
        const auto before = rig.calls.size();
        QTest::mouseClick(rig.view.handOffButton(), Qt::LeftButton);
        QCOMPARE(rig.calls.size(), before + (enabled ? 1 : 0));
        if (state.endsWith(u"turn") || state == u"sending") {
            rig.model.handOff();
            QCOMPARE(rig.calls.size(), before);
        }
        rig.delivered.fire();
        rig.finish();
    }

    void theLabelSaysWhoManagesTheChat_data()
    {
        QTest::addColumn<QString>("state"); // "-" for no entry
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("checkRelease");
        QTest::addColumn<bool>("composer");

        QTest::newRow("managed here") << u"-"_s << u"Managed by Quillmar"_s << u"network"_s << u"Release to Codex"_s
                                      << false << true;
        QTest::newRow("released") << u"released"_s << u"Handed to Codex"_s << u"desktopcomputer"_s
                                  << u"Take back in Quillmar"_s << false << false;
        QTest::newRow("unloading") << u"unloading"_s << u"Releasing to Codex"_s << u"desktopcomputer"_s
                                   << u"Take back in Quillmar"_s << true << false;
        QTest::newRow("uncertain") << u"uncertain"_s << u"Handoff unconfirmed"_s << u"desktopcomputer"_s
                                   << u"Take back in Quillmar"_s << true << false;
        QTest::newRow("an unknown state counts as handed over")
            << u"parked"_s << u"Managed by Quillmar"_s << u"desktopcomputer"_s << u"Take back in Quillmar"_s << true
            << false;
        QTest::newRow("an empty state too") << QString() << u"Managed by Quillmar"_s << u"desktopcomputer"_s
                                            << u"Take back in Quillmar"_s << true << false;
    }

    void theLabelSaysWhoManagesTheChat()
    {
        QFETCH(QString, state);
        QFETCH(QString, label);
        QFETCH(QString, symbol);
        QFETCH(QString, button);
        QFETCH(bool, checkRelease);
        QFETCH(bool, composer);
        Rig rig;
        if (state != u"-")
            rig.remote.chats().setReleasedChats({{first, state}, {second, u"released"_s}});
        else
            rig.remote.chats().setReleasedChats({{second, u"released"_s}});

        QCOMPARE(rig.model.handoffLabel(), label);
        QCOMPARE(rig.model.handoffSymbol(), symbol);
        QCOMPARE(rig.view.handoffLabel()->text(), label);
        QCOMPARE(rig.view.handoffLabel()->palette().color(QPalette::WindowText),
                 symbol == u"network" ? Theme::secondaryTextColor() : Theme::amberColor());
        QCOMPARE(rig.view.handOffButton()->text(), button);
        QCOMPARE(rig.view.checkReleaseButton()->isVisibleTo(&rig.view), checkRelease);
        QCOMPARE(rig.view.composer()->isEnabled(), composer);
    }

    void releaseAndReclaimTellTheirResult_data()
    {
        QTest::addColumn<QString>("stateBefore"); // "-" for no entry
        QTest::addColumn<bool>("checkRelease");   // pressed "Check release" in place of the main button
        QTest::addColumn<bool>("release");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");

        const auto released = u"Release requested. Reopen this chat in ChatGPT/Codex after it unloads."_s;
        const auto reclaimed = u"Chat available in Quillmar again. Paused requests can resume."_s;
        QTest::newRow("release") << u"-"_s << false << true << QString() << released;
        QTest::newRow("take back") << u"released"_s << false << false << QString() << reclaimed;
        QTest::newRow("check an uncertain release") << u"uncertain"_s << true << true << QString() << released;
        QTest::newRow("refused") << u"-"_s << false << true
                                 << u"Stop the running turn before handing this chat to ChatGPT/Codex."_s
                                 << u"Stop the running turn before handing this chat to ChatGPT/Codex."_s;
    }

    void releaseAndReclaimTellTheirResult()
    {
        QFETCH(QString, stateBefore);
        QFETCH(bool, checkRelease);
        QFETCH(bool, release);
        QFETCH(QString, failure);
        QFETCH(QString, message);
        Rig rig;
        if (stateBefore != u"-")
            rig.remote.chats().setReleasedChats({{first, stateBefore}});
        rig.failure = failure;

        // An earlier result goes as soon as the next hand-off starts.
        rig.model.handOff();
        rig.finish();
        QVERIFY(!rig.model.handoffMessage().isEmpty());
        rig.answer = AsyncEvent();
        rig.calls.clear();

        QTest::mouseClick(checkRelease ? rig.view.checkReleaseButton() : rig.view.handOffButton(), Qt::LeftButton);
        QVERIFY(rig.model.handingOff());
        QVERIFY(rig.model.handoffMessage().isEmpty());
        QVERIFY(rig.view.handoffProgress()->isVisibleTo(&rig.view));
        QVERIFY(!rig.view.handOffButton()->isEnabled());
        QVERIFY(!rig.view.composer()->isEnabled());
        // A second press while it runs starts nothing.
        rig.model.handOff(true);
        QCOMPARE(rig.calls.size(), 1);
        QCOMPARE(rig.calls.constFirst().chat, first);
        QCOMPARE(rig.calls.constFirst().release, release);

        rig.finish();
        QCOMPARE(rig.model.handoffMessage(), message);
        QVERIFY(!rig.view.handoffProgress()->isVisibleTo(&rig.view));
    }

    // A result of a chat no longer shown is not told on the one shown now; the screen is free again.
    void aResultAfterSwitchingChatsIsDropped()
    {
        Rig rig;
        rig.model.handOff();
        rig.remote.chats().selectChat(chat(second));
        rig.finish();
        QVERIFY(rig.model.handoffMessage().isEmpty());
        QVERIFY(rig.view.handOffButton()->isEnabled());
    }
};

QUILLMAR_TEST(HandOffTest)
#include "HandOffTest.moc"
