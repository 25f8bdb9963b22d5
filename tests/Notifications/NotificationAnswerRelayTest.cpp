#include "BridgeClient/Keychain.h"
#include "Chats/ChatsState.h"
#include "CloudRelay/CloudConnectionModel.h"
#include "CloudRelay/PostgresCloudStore.h"
#include "NoticeAnswers.h"
#include "Platform/UserDefaults.h"
#include "RelayFixture.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>

namespace {
// Bounds for a hang on a loaded machine, not for speed: each answer through the relay may take its
// 25 seconds per request.
constexpr int generous = 240'000;
} // namespace

// An answer given from a notice for a bridge that the stored profile reaches only through the relay
// server (a real PostgreSQL one): it goes through the relay host to the stand-in bridge, and the agent
// goes on.
class NotificationAnswerRelayTest : public QObject
{
    Q_OBJECT

    RelayFixture m_relay;

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }
    void cleanup() { m_relay.cleanup(); }
    void cleanupTestCase() { m_relay.stop(); }

    void approveThroughTheRelayRunsTheCommand()
    {
        // The computer of the bridge, hosting it on the relay server.
        if (!m_relay.startHostedBridge(generous))
            return;
        auto &host = m_relay.host();

        // This computer knows the bridge only by its relay host, and agreed to carry commands through it.
        RelayFixture::routeClients(m_relay.settings());
        const auto endpoint = QStringLiteral("icloud://") + host.hostID();
        UserDefaults::standard().setData(
            QStringLiteral("bridgeProfiles"),
            StoredProfiles::encode({BridgeProfile{QStringLiteral("studio"), QStringLiteral("Studio"), endpoint, 0}}));
        auto client = std::make_unique<Remote>(QStringLiteral("studio"));
        client->setEndpoint(endpoint);
        client->setToken(relayPlaceholderToken);
        RelayFixture::quicken(*client);
        startConnecting(client.get());
        QTRY_VERIFY_WITH_TIMEOUT(client->connected(), generous);
        QCOMPARE(readKeychainItem(QStringLiteral("studio")), relayPlaceholderToken);
        wait(client->chats().startThread());
        const auto thread = client->chats().selected()->id;

        NoticeAnswers notices;
        const auto identifier = notices.waitingNotice(*client, thread, QStringLiteral("run ls"), generous);
        QVERIFY(notices.center.find(identifier));
        notices.respond(identifier, QStringLiteral("approve"), std::nullopt, generous);
        QCOMPARE(notices.center.removed, QStringList{identifier});
        const auto error = notices.center.find(QStringLiteral("notification-response-error"));
        QVERIFY2(!error, error ? qPrintable(error->content.body) : "");

        // The bridge waits for nothing more, and the agent finished its turn with the command run.
        const auto pending =
            wait(sendNotificationActionRequest(QStringLiteral("/pending"), std::nullopt, host.hostID(), endpoint, {}));
        QCOMPARE(pending.value(u"pending").toArray(), QJsonArray());
        QTRY_COMPARE_WITH_TIMEOUT(entryTexts(client->chats().entries(), QStringLiteral("CODEX")),
                                  QStringList{QStringLiteral("I ran `ls`.")}, generous);
        QTRY_VERIFY_WITH_TIMEOUT(!client->chats().runningChatIDs().contains(thread), generous);
        QVERIFY(client->approvals().pending().isEmpty());

        client.reset();
        QVERIFY(runToEnd(host.setEnabled(false)).finished);
    }
};

QUILLMAR_TEST(NotificationAnswerRelayTest)
#include "NotificationAnswerRelayTest.moc"
