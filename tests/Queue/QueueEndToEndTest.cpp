#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Chats/StoredCopy.h"
#include "Queue/QueueState.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "StandInClient.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QTest>

namespace {
// Bounds a hang, not a speed: the stand-in bridge and its agent share a loaded machine.
constexpr int generous = 180000;
const QString profile = QStringLiteral("pairing");

// The user messages of the chat's turns, oldest first, and whether a turn still runs.
struct Turns
{
    QStringList messages;
    QStringList answers;
    int count = 0;
    bool running = false;
};

Turns turnsOf(Remote &client, const QString &thread)
{
    const auto reply = wait(client.rpc(QStringLiteral("thread/turns/list"),
                                       {{"threadId", thread}, {"sortDirection", "asc"}, {"limit", 50}}));
    Turns turns;
    for (const auto &turn : reply.value(QStringLiteral("data")).toArray()) {
        ++turns.count;
        turns.running = turns.running || turn[QStringLiteral("status")] == QLatin1String("inProgress");
        for (const auto &item : turn[QStringLiteral("items")].toArray()) {
            if (item[QStringLiteral("type")] == QLatin1String("userMessage")) {
                for (const auto &part : item[QStringLiteral("content")].toArray())
                    turns.messages.append(part[QStringLiteral("text")].toString());
            } else if (item[QStringLiteral("type")] == QLatin1String("agentMessage")) {
                turns.answers.append(item[QStringLiteral("text")].toString());
            }
        }
    }
    return turns;
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
} // namespace

// The request queue of real clients against the stand-in bridge and its simulated agent.
class QueueEndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandInBridge> bridge;

    bool startBridge(const QStringList &arguments = {})
    {
        bridge = std::make_unique<StandInBridge>();
        return bridge->start(0, arguments);
    }

    // A connected client with a new chat selected.
    std::pair<std::unique_ptr<Remote>, Chat> clientWithChat()
    {
        auto client = standInClient(profile, *bridge);
        if (!QTest::qWaitFor([&] { return client->connected(); }, generous))
            return {std::move(client), Chat()};
        wait(client->chats().startThread());
        return {std::move(client), *client->chats().selected()};
    }

private Q_SLOTS:
    void init()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge is not in this checkout.");
        TestEnvironment::current()->renew();
        qunsetenv("QUILLMAR_SIM_DELAY");
    }

    void cleanup()
    {
        bridge.reset();
        qunsetenv("QUILLMAR_SIM_DELAY");
    }

    void messagesWrittenOfflineRunInOrderOnceTheBridgeReturns()
    {
        QVERIFY2(startBridge(), qPrintable(bridge->output()));
        auto [client, chat] = clientWithChat();
        QVERIFY(client->connected());
        bridge->stop();

        const QStringList texts{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};
        for (const auto &text : texts)
            QCOMPARE(failureOf(client->queue().submit(text, chat, {})), QString());
        QCOMPARE(client->queue().outbox().size(), 3);
        QVERIFY(std::none_of(client->queue().outbox().cbegin(), client->queue().outbox().cend(),
                             [](const QueuedRequest &request) { return request.revision.has_value(); }));

        // The application ends and starts again; the bridge comes back on the same address.
        client.reset();
        auto restarted = std::make_unique<Remote>(profile);
        QCOMPARE(restarted->queue().outbox().size(), 3);
        QVERIFY2(bridge->restart(), qPrintable(bridge->output()));
        restarted = standInClient(profile, *bridge);

        QTRY_VERIFY_WITH_TIMEOUT(restarted->queue().outbox().isEmpty(), generous);
        QTRY_VERIFY_WITH_TIMEOUT(!turnsOf(*restarted, chat.id).running && turnsOf(*restarted, chat.id).count == 3,
                                 generous);
        const auto turns = turnsOf(*restarted, chat.id);
        QCOMPARE(turns.messages, texts);
        QCOMPARE(restarted->queue().queueSyncMessage(), QStringLiteral("Queue synced with this bridge"));
    }

    void aRunningTurnTakesAddedText()
    {
        // Slow streaming keeps the turn running while the update is sent.
        qputenv("QUILLMAR_SIM_DELAY", "1.0");
        QVERIFY2(startBridge(), qPrintable(bridge->output()));
        auto [client, chat] = clientWithChat();
        QVERIFY(client->connected());

        QCOMPARE(failureOf(client->queue().submit(QStringLiteral("tell me a long story about the sea and its ships"),
                                                  chat, {})),
                 QString());
        const auto turn = client->chats().activeTurn();
        QVERIFY(!turn.isEmpty());
        QCOMPARE(failureOf(client->queue().steer(QStringLiteral("and make it short"), chat, turn, {})), QString());
        const auto entries = client->chats().timelines().snapshot(chat.id).entries;
        QVERIFY(std::any_of(entries.cbegin(), entries.cend(), [](const Entry &entry) {
            return entry.text == QLatin1String("Additional information sent to the current turn.");
        }));

        QTRY_VERIFY_WITH_TIMEOUT(!turnsOf(*client, chat.id).running, generous);
        const auto turns = turnsOf(*client, chat.id);
        QCOMPARE(turns.count, 1);
        QCOMPARE(turns.answers,
                 (QStringList{
                     QStringLiteral("Simulated agent here. You said: tell me a long story about the sea and its ships"),
                     QStringLiteral("Simulated agent here. You said: and make it short")}));
        // A turn that no longer runs takes nothing, and the draft stays with the user.
        QVERIFY(!failureOf(client->queue().steer(QStringLiteral("too late"), chat, turn, {})).isEmpty());
        QVERIFY(client->queue().outbox().isEmpty());
    }

    void aPhotoAndAFileComeBackWithTheMessage()
    {
        QVERIFY2(startBridge(), qPrintable(bridge->output()));
        auto [client, chat] = clientWithChat();
        QVERIFY(client->connected());
        const QByteArray photoBytes("\xff\xd8\xff\xe0 not really a picture, but bytes all the same");
        const auto photo = ChatAttachment::storePhoto(photoBytes);
        const QByteArray fileBytes("Plan:\n1. Ship it.\n");
        StoredCopy::store(ChatAttachment::fileFolder(), sha256(fileBytes), fileBytes);
        const ChatAttachment file{sha256(fileBytes), QStringLiteral("plan.txt")};

        QCOMPARE(failureOf(client->queue().submit(QStringLiteral("Look at these"), chat, {photo, file})), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!turnsOf(*client, chat.id).running, generous);
        wait(client->chats().loadTurns(chat.id, false));

        const auto entries = client->chats().entries();
        const auto mine = std::find_if(entries.cbegin(), entries.cend(),
                                       [](const Entry &entry) { return entry.role == QLatin1String("YOU"); });
        QVERIFY(mine != entries.cend());
        QCOMPARE(mine->text, QStringLiteral("Look at these"));
        QCOMPARE(mine->photos, QStringList{photo.id});
        QCOMPARE(mine->files, QStringList{QStringLiteral("plan.txt")});
        // Once this device's copy is gone, the bridge's copy comes back whole.
        QVERIFY(QFile::remove(ChatAttachment::photoFolder() + QLatin1Char('/') + photo.id + QStringLiteral(".jpg")));
        QCOMPARE(wait(client->chats().loadPhoto(photo.id)), photoBytes);
    }

    void anEditAgainstAnOlderRevisionIsRefusedAndKept()
    {
        QVERIFY2(startBridge(), qPrintable(bridge->output()));
        auto [client, chat] = clientWithChat();
        QVERIFY(client->connected());
        // A chat handed to the desktop application keeps its requests waiting in the shared queue.
        wait(client->chats().handOffChat(chat, true));
        QCOMPARE(failureOf(client->queue().submit(QStringLiteral("later"), chat, {})), QString());
        QCOMPARE(client->queue().outbox().size(), 1);
        const auto id = client->queue().outbox().first().id;
        QVERIFY(client->queue().outbox().first().revision);

        QCOMPARE(failureOf(client->queue().beginEditingQueuedRequest(id)), QString());
        client->queue().updateQueuedEditDraft(id, QStringLiteral("sooner"));
        // Another client changes the request meanwhile.
        const auto paused = *client->queue().request(id)->revision;
        wait(client->request(QStringLiteral("/queue"),
                             QJsonObject{{"action", "resume"}, {"id", id}, {"revision", paused}}));

        const auto refused = failureOf(client->queue().saveQueuedEdit(id));
        QCOMPARE(refused,
                 QStringLiteral("This request changed on the bridge meanwhile. Sync the queue and try again."));
        const auto kept = client->queue().request(id);
        QVERIFY(kept);
        QCOMPARE(kept->editDraft, std::optional<QString>(QStringLiteral("sooner")));
        QCOMPARE(kept->text, QStringLiteral("later"));
    }

    void aBridgeWithoutASharedQueueIsNamed()
    {
        QVERIFY2(startBridge({QStringLiteral("--build"), QStringLiteral("27")}), qPrintable(bridge->output()));
        auto [client, chat] = clientWithChat();
        QVERIFY(client->connected());
        QCOMPARE(failureOf(client->queue().submit(QStringLiteral("hello"), chat, {})), QString());
        const QString message = QStringLiteral("Bridge build 27 needs an update for shared queues (28 or newer). "
                                               "Restart this computer\u2019s bridge when idle.");
        // The pump's next pass names the build, on the sync line and on the request kept here.
        QTRY_COMPARE_WITH_TIMEOUT(client->queue().queueSyncMessage(), message, generous);
        QCOMPARE(client->queue().outbox().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(client->queue().outbox().first().status, message, generous);
    }
};

QUILLMAR_TEST(QueueEndToEndTest)
#include "QueueEndToEndTest.moc"
