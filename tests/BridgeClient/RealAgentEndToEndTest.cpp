#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Platform/SecretStore.h"
#include "Platform/UserDefaults.h"
#include "RealAgent.h"
#include "StateTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTest>
#include <algorithm>

using namespace StateTest;

namespace {
const QString profile = QStringLiteral("real-agent");
constexpr int generous = 90000;

// The text of the timeline's entries of one role, in order.
QStringList texts(const QList<Entry> &entries, const QString &role)
{
    QStringList found;
    for (const auto &entry : entries) {
        if (entry.role == role)
            found.append(entry.text);
    }
    return found;
}
} // namespace

// A real turn of the real codex agent, behind the stand-in bridge, followed into the client's timeline.
class RealAgentEndToEndTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void aRealStreamedTurnReachesTheTimeline()
    {
        RealAgent agent;
        if (!agent.start())
            return;
        const auto &bridge = agent.bridge;

        UserDefaults::standard().setString(QStringLiteral("endpoint-") + profile, bridge.endpoint());
        SecretStore::shared().save(QStringLiteral("com.quillmar.remote"), profile, bridge.token().toUtf8());
        Remote remote(profile, true);
        startConnection(remote);
        QTRY_VERIFY_WITH_TIMEOUT(remote.connected(), generous);

        wait(remote.chats().startThread());
        QVERIFY(remote.chats().selected());
        const QString thread = remote.chats().selected()->id;
        QVERIFY(!thread.isEmpty());

        QStringList seen;
        connect(&remote.chats(), &ChatsState::entriesChanged, this,
                [&] { seen.append(texts(remote.chats().entries(), QStringLiteral("CODEX")).join(QLatin1Char('|'))); });
        const QString prompt = QStringLiteral("hello from the client");
        const QJsonObject params{
            {QStringLiteral("threadId"), thread},
            {QStringLiteral("input"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                             {QStringLiteral("text"), prompt}}}}};
        wait(remote.rpc(QStringLiteral("turn/start"), params));

        const QString answer = QStringLiteral("Model server here. You said: ") + prompt;
        QTRY_COMPARE_WITH_TIMEOUT(texts(remote.chats().entries(), QStringLiteral("CODEX")), QStringList{answer},
                                  generous);
        QTRY_VERIFY_WITH_TIMEOUT(!remote.chats().runningChatIDs().contains(thread), generous);
        QCOMPARE(texts(remote.chats().entries(), QStringLiteral("YOU")), QStringList{prompt});
        QCOMPARE(remote.chats().entries().first().role, QStringLiteral("YOU"));
        // The model's deltas grew the answer in place before it was complete.
        QVERIFY2(std::any_of(
                     seen.cbegin(), seen.cend(),
                     [&](const QString &text) { return !text.isEmpty() && text != answer && answer.startsWith(text); }),
                 qPrintable(seen.join(QLatin1Char('/'))));
        QVERIFY(remote.chats().chatActivity().value(thread) > 0);
    }
};

QUILLMAR_TEST(RealAgentEndToEndTest)
#include "RealAgentEndToEndTest.moc"
