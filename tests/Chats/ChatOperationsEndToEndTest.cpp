#include "Approvals/ApprovalsState.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Queue/QueueState.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "StandInClient.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTest>

namespace {
// Bounds a hang, not a speed: the stand-in bridge and its agent share a loaded machine.
constexpr int generous = 120000;
} // namespace

// The chat operations of real clients against the stand-in bridge and its simulated agent.
class ChatOperationsEndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandInBridge> bridge;

    bool startBridge(const QStringList &arguments = {})
    {
        bridge = std::make_unique<StandInBridge>();
        return bridge->start(0, arguments);
    }

private Q_SLOTS:
    void init()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge is not in this checkout.");
        TestEnvironment::current()->renew();
    }

    void cleanup() { bridge.reset(); }

    void preferencesReachASecondClient()
    {
        QVERIFY2(startBridge(), qPrintable(bridge->output()));
        auto first = standInClient(QStringLiteral("pairing"), *bridge);
        auto second = standInClient(QStringLiteral("second"), *bridge);
        QTRY_VERIFY_WITH_TIMEOUT(first->connected() && second->connected(), generous);
        wait(first->chats().startThread());
        const Chat chat = *first->chats().selected();

        wait(first->chats().updateChatPreference(chat, QStringLiteral("rename"), QStringLiteral("Release notes")));
        QCOMPARE(first->chats().chatTitles().value(chat.id), QStringLiteral("Release notes"));
        QCOMPARE(first->chats().selected()->title, QStringLiteral("Release notes"));
        QTRY_COMPARE_WITH_TIMEOUT(second->chats().chatTitles().value(chat.id), QStringLiteral("Release notes"),
                                  generous);

        wait(first->chats().updateChatPreference(chat, QStringLiteral("hide"), QString()));
        QVERIFY(first->chats().hiddenChats().contains(chat.id));
        QTRY_VERIFY_WITH_TIMEOUT(second->chats().hiddenChats().contains(chat.id), generous);

        wait(second->chats().updateChatPreference(chat, QStringLiteral("restore"), QString()));
        QVERIFY(!second->chats().hiddenChats().contains(chat.id));
        QTRY_VERIFY_WITH_TIMEOUT(!first->chats().hiddenChats().contains(chat.id), generous);
        // The agent took the name too: the bridge lists the chat under it.
        wait(second->chats().loadChats(false));
        const auto listed = second->chats().chats();
        QVERIFY(std::any_of(listed.cbegin(), listed.cend(), [&](const Chat &each) {
            return each.id == chat.id && each.title == QLatin1String("Release notes");
        }));
    }

    void aRunningCommandIsStopped()
    {
        QVERIFY2(startBridge(), qPrintable(bridge->output()));
        auto client = standInClient(QStringLiteral("pairing"), *bridge);
        QTRY_VERIFY_WITH_TIMEOUT(client->connected(), generous);
        wait(client->chats().startThread());
        const QString chat = client->chats().selected()->id;

        // The simulated agent waits for approval before it runs a command, so the turn keeps running.
        const auto turn = wait(client->chats().startTurn(chat, QStringLiteral("run make test"))).turn;
        QTRY_VERIFY_WITH_TIMEOUT(!client->approvals().pending().isEmpty(), generous);
        QCOMPARE(client->chats().activeTurn(), turn);

        wait(client->chats().interruptTurn());
        QTRY_VERIFY_WITH_TIMEOUT(!client->chats().runningChatIDs().contains(chat), generous);
        QCOMPARE(client->chats().activeTurn(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(client->approvals().pending().isEmpty(), generous);
    }

    void releaseAndReclaimChangeTheHandedOverChats()
    {
        QVERIFY2(startBridge(), qPrintable(bridge->output()));
        auto first = standInClient(QStringLiteral("pairing"), *bridge);
        auto second = standInClient(QStringLiteral("second"), *bridge);
        QTRY_VERIFY_WITH_TIMEOUT(first->connected() && second->connected(), generous);
        wait(first->chats().startThread());
        const Chat chat = *first->chats().selected();

        wait(first->chats().handOffChat(chat, true));
        QCOMPARE(first->chats().releasedChats().value(chat.id), QStringLiteral("unloading"));
        // The bridge settles the release, and every client follows.
        QTRY_COMPARE_WITH_TIMEOUT(first->chats().releasedChats().value(chat.id), QStringLiteral("released"), generous);
        QTRY_COMPARE_WITH_TIMEOUT(second->chats().releasedChats().value(chat.id), QStringLiteral("released"), generous);

        wait(second->chats().handOffChat(chat, false));
        QVERIFY(!second->chats().releasedChats().contains(chat.id));
        QTRY_VERIFY_WITH_TIMEOUT(!first->chats().releasedChats().contains(chat.id), generous);
        // This bridge keeps no shared queue: its hand-off replies carry none, and none reads as broken.
        QVERIFY(first->queue().queueSyncMessage() !=
                QLatin1String("Invalid queue response; local requests are preserved."));
        QVERIFY(second->queue().queueSyncMessage() !=
                QLatin1String("Invalid queue response; local requests are preserved."));
    }

    void anOlderBridgeSaysItHasNoSuchRequest()
    {
        QVERIFY2(startBridge({QStringLiteral("--build"), QStringLiteral("39")}), qPrintable(bridge->output()));
        auto client = standInClient(QStringLiteral("pairing"), *bridge);
        QTRY_VERIFY_WITH_TIMEOUT(client->connected(), generous);
        QCOMPARE(client->bridgeBuild(), QStringLiteral("39"));
        wait(client->chats().startThread());
        const Chat chat = *client->chats().selected();

        const auto renamed = runToEnd(client->chats().updateChatPreference(chat, QStringLiteral("rename"), "Later"),
                                      std::chrono::milliseconds(generous));
        QVERIFY(renamed.error);
        QCOMPARE(renamed.error->code(), 404);
        QCOMPARE(renamed.error->localizedDescription(),
                 QStringLiteral("The bridge has no request at /chats/preferences."));
        QVERIFY(client->chats().chatTitles().isEmpty());

        const auto released = runToEnd(client->chats().handOffChat(chat, true), std::chrono::milliseconds(generous));
        QVERIFY(released.error);
        QCOMPARE(released.error->code(), 404);
        QCOMPARE(released.error->localizedDescription(),
                 QStringLiteral("The bridge has no request at /chats/handoff."));
        QVERIFY(client->chats().releasedChats().isEmpty());
    }
};

QUILLMAR_TEST(ChatOperationsEndToEndTest)
#include "ChatOperationsEndToEndTest.moc"
