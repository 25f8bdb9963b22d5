#include "Approvals/ApprovalsState.h"
#include "Chats/ChatsState.h"
#include "FleetTestSupport.h"
#include "Projects/ProjectsState.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace FleetTest;

namespace {
const QStringList fleetSignals = {QStringLiteral("machines"), QStringLiteral("pending"), QStringLiteral("projects"),
                                  QStringLiteral("chats"), QStringLiteral("queue")};

// One change of a client, as the bridge or the user would make it.
struct ClientChange
{
    const char *name;
    std::function<void(Remote &)> apply;
    QStringList expectedSignals;
    bool savesProfiles;
};

QJsonObject event(const QString &method, const QJsonObject &params)
{
    return {{QStringLiteral("message"),
             QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("params"), params}}}};
}

const QList<ClientChange> &clientChanges()
{
    static const QList<ClientChange> changes = {
        {"a streamed text delta",
         [](Remote &remote) {
             remote.dispatchEvent(event(QStringLiteral("item/agentMessage/delta"),
                                        {{QStringLiteral("threadId"), QStringLiteral("t")},
                                         {QStringLiteral("itemId"), QStringLiteral("i")},
                                         {QStringLiteral("delta"), QStringLiteral("Hello")}}));
         },
         {},
         false},
        {"a new machine name",
         [](Remote &remote) { remote.setMachineName(QStringLiteral("Studio")); },
         {QStringLiteral("machines")},
         true},
        {"a connection message",
         [](Remote &remote) { remote.setConnectionMessage(QStringLiteral("Connecting\u2026")); },
         {QStringLiteral("machines")},
         false},
        {"connected",
         [](Remote &remote) { setConnected(&remote, true); },
         {QStringLiteral("machines"), QStringLiteral("pending")},
         false},
        {"a pending request",
         [](Remote &remote) {
             remote.approvals().setPending({QJsonObject{{QStringLiteral("id"), 1}}});
         },
         {QStringLiteral("pending")},
         false},
        {"a project list",
         [](Remote &remote) {
             remote.projects().applyProjects({QJsonObject{{QStringLiteral("id"), "p"}}});
         },
         {QStringLiteral("projects")},
         false},
        {"a started turn",
         [](Remote &remote) {
             remote.dispatchEvent(event(QStringLiteral("turn/started"),
                                        {{QStringLiteral("threadId"), QStringLiteral("t")},
                                         {QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), "u"}}}}));
         },
         {QStringLiteral("chats")},
         false},
        // Neither changes a chat record, yet a chat list shows both.
        {"a custom title",
         [](Remote &remote) {
             remote.chats().applyChatPreferences(
                 {{QStringLiteral("chatTitles"), QJsonObject{{QStringLiteral("t"), QStringLiteral("Renamed")}}}});
         },
         {QStringLiteral("chats")},
         false},
        {"a chat removed from the app",
         [](Remote &remote) {
             remote.chats().applyChatPreferences(
                 {{QStringLiteral("hiddenChats"), QJsonArray{QStringLiteral("t")}}});
         },
         {QStringLiteral("chats")},
         false},
        {"an outgoing project request",
         [](Remote &remote) {
             remote.projects().setOutgoingProjectRequests({QJsonObject{{QStringLiteral("id"), "o"}}});
         },
         {QStringLiteral("queue")},
         false},
    };
    return changes;
}
} // namespace

// The fleet relays each client change as the signals of what it touches, once per turn of the event
// loop, and writes the profile list only when a stored field changed.
class FleetChangesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void eachChangeIsRelayedAsWhatItTouches_data()
    {
        QTest::addColumn<int>("index");
        for (int index = 0; index < clientChanges().size(); ++index)
            QTest::newRow(clientChanges().at(index).name) << index;
    }

    void eachChangeIsRelayedAsWhatItTouches()
    {
        QFETCH(int, index);
        const auto &change = clientChanges().at(index);
        auto fleet = makeFleet();
        auto *client = fleet->session(fleet->profiles().first().id);
        fleet->saveProfiles();
        QCoreApplication::processEvents();

        QSignalSpy machines(fleet.get(), &BridgeFleet::machinesChanged);
        QSignalSpy pending(fleet.get(), &BridgeFleet::pendingRequestsChanged);
        QSignalSpy projects(fleet.get(), &BridgeFleet::projectsChanged);
        QSignalSpy chats(fleet.get(), &BridgeFleet::chatsChanged);
        QSignalSpy queue(fleet.get(), &BridgeFleet::queueBadgeCountChanged);
        QSignalSpy writes(&UserDefaults::standard(), &UserDefaults::changed);
        const QList<QSignalSpy *> spies = {&machines, &pending, &projects, &chats, &queue};

        change.apply(*client);
        // Nothing is relayed while the client is still applying its change.
        for (const auto *spy : spies)
            QCOMPARE(spy->count(), 0);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();

        QStringList fired;
        for (int signal = 0; signal < spies.size(); ++signal) {
            QVERIFY2(spies.at(signal)->count() <= 1, qPrintable(fleetSignals.at(signal)));
            if (spies.at(signal)->count() == 1)
                fired.append(fleetSignals.at(signal));
        }
        QCOMPARE(fired, change.expectedSignals);
        const bool savedProfiles = std::any_of(writes.cbegin(), writes.cend(), [](const QList<QVariant> &write) {
            return write.value(0).toString() == QLatin1String("bridgeProfiles");
        });
        QCOMPARE(savedProfiles, change.savesProfiles);
    }

    void manyChangesInOneTurnAreRelayedOnce()
    {
        auto fleet = makeFleet();
        auto *client = fleet->session(fleet->profiles().first().id);
        QCoreApplication::processEvents();
        QSignalSpy machines(fleet.get(), &BridgeFleet::machinesChanged);
        for (int count = 0; count < 100; ++count)
            client->setConnectionMessage(QString::number(count));
        QTRY_COMPARE(machines.count(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(machines.count(), 1);
    }
};

QUILLMAR_TEST(FleetChangesTest)
#include "FleetChangesTest.moc"
