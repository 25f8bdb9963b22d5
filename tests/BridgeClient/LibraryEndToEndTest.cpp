#include "AgentTurn.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Platform/SecretStore.h"
#include "Platform/UserDefaults.h"
#include "StandInBridge.h"
#include "StateTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "Usage/UsageState.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace StateTest;

namespace {
const QString profile = QStringLiteral("pairing");
constexpr int generous = 60000;
} // namespace

class LibraryEndToEndTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void restoredClientFollowsATurnAndSurvivesANewBridge()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge is not in this checkout.");
        // Deltas far enough apart that the stream reaches the client in several polls.
        qputenv("QUILLMAR_SIM_DELAY", "0.1");
        const auto restoreDelay = qScopeGuard([] { qunsetenv("QUILLMAR_SIM_DELAY"); });
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));

        // What an earlier run left: the profile's address and token, its cached chats and a title.
        auto &defaults = UserDefaults::standard();
        defaults.setString(QStringLiteral("endpoint-pairing"), bridge.endpoint());
        storeChats(profile, {chat(QStringLiteral("cached"))});
        SecretStore::shared().save(QStringLiteral("com.quillmar.remote"), profile, bridge.token().toUtf8());

        Remote remote(profile, true);
        QCOMPARE(remote.endpoint(), bridge.endpoint());
        QCOMPARE(remote.chats().chats().size(), 1);
        QVERIFY(!remote.token().isEmpty());
        startConnection(remote);

        QTRY_VERIFY_WITH_TIMEOUT(remote.connected(), generous);
        const QString firstIdentity = remote.bridgeID();
        QVERIFY(!firstIdentity.isEmpty());
        // The library load replaced the cached list with the bridge's and read the usage.
        QTRY_VERIFY_WITH_TIMEOUT(remote.usage().usage().contains(QLatin1String("simulated")), generous);
        QTRY_VERIFY_WITH_TIMEOUT(
            remote.chats().chats().isEmpty() || remote.chats().chats().first().id != QLatin1String("cached"), generous);

        wait(remote.chats().startThread());
        const QString thread = remote.chats().selected()->id;
        QVERIFY(!thread.isEmpty());

        QStringList seen;
        connect(&remote.chats(), &ChatsState::entriesChanged, this,
                [&] { seen.append(codexText(remote.chats().entries())); });
        wait(say(&remote, thread, QStringLiteral("hello")));
        const QString answer = QStringLiteral("Simulated agent here. You said: hello");
        QTRY_COMPARE_WITH_TIMEOUT(codexText(remote.chats().entries()), answer, generous);
        QTRY_VERIFY_WITH_TIMEOUT(!remote.chats().runningChatIDs().contains(thread), generous);
        // The answer grew in place, delta by delta, before it was complete.
        QVERIFY2(std::any_of(
                     seen.cbegin(), seen.cend(),
                     [&](const QString &text) { return !text.isEmpty() && text != answer && answer.startsWith(text); }),
                 qPrintable(seen.join(QLatin1Char('|'))));
        QCOMPARE(remote.chats().entries().first().role, QStringLiteral("YOU"));
        QVERIFY(remote.chats().chatActivity().value(thread) > 0);
        disconnect(&remote.chats(), &ChatsState::entriesChanged, this, nullptr);

        // The same address now answers as another bridge (its identity is gone, its token kept).
        bridge.stop();
        QVERIFY(QFile::remove(bridge.stateFolder() + QStringLiteral("/identity.json")));
        QTRY_VERIFY_WITH_TIMEOUT(!remote.connected(), generous);
        QVERIFY2(bridge.restart(), qPrintable(bridge.output()));

        QTRY_VERIFY_WITH_TIMEOUT(remote.connected() && remote.bridgeID() != firstIdentity, generous);
        QCOMPARE(defaults.string(QStringLiteral("bridge-id-pairing")), std::optional(remote.bridgeID()));
        QVERIFY(!remote.chats().selected());
        QVERIFY(remote.chats().entries().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(std::none_of(remote.chats().chats().cbegin(), remote.chats().chats().cend(),
                                              [&](const Chat &chat) { return chat.id == thread; }),
                                 generous);

        // The new bridge's events reach the client from its own start.
        wait(remote.chats().startThread());
        const QString second = remote.chats().selected()->id;
        wait(say(&remote, second, QStringLiteral("again")));
        QTRY_COMPARE_WITH_TIMEOUT(codexText(remote.chats().entries()),
                                  QStringLiteral("Simulated agent here. You said: again"), generous);
    }
};

QUILLMAR_TEST(LibraryEndToEndTest)
#include "LibraryEndToEndTest.moc"
