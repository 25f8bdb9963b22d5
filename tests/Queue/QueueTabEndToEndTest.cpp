#include "BridgeClient/Keychain.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "FakeNetworkPathMonitor.h"
#include "Fleet/BridgeFleet.h"
#include "Platform/UserDefaults.h"
#include "Queue/OutboxView.h"
#include "Queue/QueueRequestEditor.h"
#include "Queue/QueueState.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {
// Bounds a hang, not a speed: the stand-in bridges and their agents share a loaded machine.
constexpr int generous = 180000;
const QString studioID = QStringLiteral("S");
const QString laptopID = QStringLiteral("L");

QString labelText(QWidget *row, const QString &name)
{
    auto *label = row ? row->findChild<QLabel *>(name) : nullptr;
    return label ? label->text() : QString();
}

// The id of the request of the client's queue that carries this text; empty when there is none.
QString requestWithText(Remote &client, const QString &text)
{
    for (const auto &request : client.queue().outbox()) {
        if (request.text == text)
            return request.id;
    }
    return {};
}

QStringList sharedQueue(Remote &client)
{
    QStringList ids;
    for (const auto &request : wait(client.request(QStringLiteral("/queue"))).value("queue").toArray())
        ids.append(request.toObject().value("id").toString());
    return ids;
}

QStringList answers(Remote &client, const QString &thread)
{
    const auto reply = wait(client.rpc(QStringLiteral("thread/turns/list"),
                                       {{"threadId", thread}, {"sortDirection", "asc"}, {"limit", 50}}));
    QStringList texts;
    for (const auto &turn : reply.value(QStringLiteral("data")).toArray()) {
        for (const auto &item : turn[QStringLiteral("items")].toArray()) {
            if (item[QStringLiteral("type")] == QLatin1String("agentMessage"))
                texts.append(item[QStringLiteral("text")].toString());
        }
    }
    return texts;
}

// The approval the agent waits for, once it asks.
QJsonObject waitingApproval(Remote &client)
{
    const auto pending = wait(client.request(QStringLiteral("/pending"))).value("pending").toArray();
    return pending.isEmpty() ? QJsonObject() : pending.first().toObject();
}
} // namespace

// The Queue tab on a fleet of two machines, each with its own stand-in bridge and simulated agent,
// driven with clicks and keys.
class QueueTabEndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandInBridge> studio, laptop;
    std::unique_ptr<BridgeFleet> fleet;
    std::unique_ptr<OutboxView> view;

    // Starts both machines' bridges and connects the fleet's clients to them.
    bool startFleet()
    {
        studio = std::make_unique<StandInBridge>();
        laptop = std::make_unique<StandInBridge>();
        if (!studio->start() || !laptop->start())
            return false;
        const QList<BridgeProfile> profiles{{studioID, "Studio", studio->endpoint(), 0},
                                            {laptopID, "Laptop", laptop->endpoint(), 1}};
        UserDefaults::standard().setData(QStringLiteral("bridgeProfiles"), StoredProfiles::encode(profiles));
        saveKeychainItem(studio->token(), studioID);
        saveKeychainItem(laptop->token(), laptopID);
        fleet = std::make_unique<BridgeFleet>(std::make_unique<FakeNetworkPathMonitor>());
        for (const auto &id : {studioID, laptopID}) {
            auto *client = fleet->session(id);
            client->connectionDelay = [](int) { return 0.2; };
            startConnecting(client);
        }
        view = std::make_unique<OutboxView>(fleet.get());
        view->resize(900, 1000);
        view->show();
        return QTest::qWaitFor(
            [this] { return fleet->session(studioID)->connected() && fleet->session(laptopID)->connected(); },
            generous);
    }

    // A new chat of the machine whose first request runs a command and waits for its approval.
    Chat chatWaitingForApproval(Remote &client)
    {
        wait(client.chats().startThread());
        const auto chat = *client.chats().selected();
        wait(client.queue().submit(QStringLiteral("run ls"), chat, {}));
        if (!QTest::qWaitFor([&] { return !waitingApproval(client).isEmpty(); }, generous))
            return {};
        return chat;
    }

    void approve(Remote &client)
    {
        const auto approval = waitingApproval(client);
        wait(client.request(QStringLiteral("/reply"), QJsonObject{{"id", approval.value("id")},
                                                                  {"approvalToken", approval.value("approvalToken")},
                                                                  {"result", QJsonObject{{"decision", "accept"}}}}));
    }

private Q_SLOTS:
    void init()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge is not in this checkout.");
        TestEnvironment::current()->renew();
    }

    void cleanup()
    {
        view.reset();
        fleet.reset();
        studio.reset();
        laptop.reset();
    }

    void aFollowUpWaitsInItsMachinesSectionAndRunsAsEdited()
    {
        QVERIFY2(startFleet(), qPrintable(studio->output() + laptop->output()));
        auto &client = *fleet->session(laptopID);
        const auto chat = chatWaitingForApproval(client);
        QVERIFY(!chat.id.isEmpty());
        wait(client.queue().submit(QStringLiteral("follow up"), chat, {}));

        // The follow-up waits behind the running turn, in the laptop's section only.
        const auto id = requestWithText(client, QStringLiteral("follow up"));
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(view->requestRow(laptopID, id), generous);
        auto *row = view->requestRow(laptopID, id);
        QCOMPARE(labelText(row, QStringLiteral("textLabel")), QStringLiteral("follow up"));
        QTRY_COMPARE_WITH_TIMEOUT(labelText(row, QStringLiteral("statusLabel")), QStringLiteral("Queued"), generous);
        QVERIFY(
            view->machineSection(studioID)->findChild<QLabel *>(QStringLiteral("emptyNote"))->isVisibleTo(view.get()));
        QVERIFY(
            !view->machineSection(laptopID)->findChild<QLabel *>(QStringLiteral("emptyNote"))->isVisibleTo(view.get()));

        // Edit it, type, save.
        row->findChild<QPushButton *>(QStringLiteral("editButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(view->editor(), generous);
        auto *editor = view->editor();
        auto *field = editor->textField();
        QCOMPARE(field->toPlainText(), QStringLiteral("follow up"));
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("say the edited text"));
        QCOMPARE(client.queue().request(id)->editDraft, std::optional<QString>(QStringLiteral("say the edited text")));
        QTRY_VERIFY(editor->saveButton()->isEnabled());
        editor->saveButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!view->editor(), generous);
        QCOMPARE(labelText(view->requestRow(laptopID, id), QStringLiteral("textLabel")),
                 QStringLiteral("say the edited text"));

        // Once the running turn ends, the agent answers the edited text.
        approve(client);
        QTRY_VERIFY_WITH_TIMEOUT(
            answers(client, chat.id).contains(QStringLiteral("Simulated agent here. You said: say the edited text")),
            generous);
        QVERIFY(!answers(client, chat.id).contains(QStringLiteral("Simulated agent here. You said: follow up")));
        QTRY_VERIFY_WITH_TIMEOUT(!view->requestRow(laptopID, id), generous);
    }

    void removeFromQueueRemovesOnBothEnds()
    {
        QVERIFY2(startFleet(), qPrintable(studio->output() + laptop->output()));
        auto &client = *fleet->session(studioID);
        const auto chat = chatWaitingForApproval(client);
        QVERIFY(!chat.id.isEmpty());
        wait(client.queue().submit(QStringLiteral("first follow-up"), chat, {}));
        wait(client.queue().submit(QStringLiteral("second follow-up"), chat, {}));
        const auto kept = requestWithText(client, QStringLiteral("first follow-up"));
        const auto removed = requestWithText(client, QStringLiteral("second follow-up"));
        QTRY_VERIFY_WITH_TIMEOUT(view->requestRow(studioID, kept) && view->requestRow(studioID, removed), generous);
        QCOMPARE(sharedQueue(client), (QStringList{kept, removed}));

        view->requestRow(studioID, removed)->findChild<QPushButton *>(QStringLiteral("removeButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!view->requestRow(studioID, removed), generous);
        QVERIFY(view->requestRow(studioID, kept));
        QVERIFY(!client.queue().request(removed));
        QCOMPARE(sharedQueue(client), QStringList{kept});
        QVERIFY(!view->refusalAlert());
    }
};

QUILLMAR_TEST(QueueTabEndToEndTest)
#include "QueueTabEndToEndTest.moc"
