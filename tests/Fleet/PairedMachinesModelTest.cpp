#include "Fleet/PairedMachinesModel.h"

#include "Fleet/ConnectionModel.h"
#include "FleetTestSupport.h"
#include "RowSignalSpy.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTest>
#include <functional>

using namespace FleetTest;

namespace {
QStringList rowIDs(const PairedMachinesModel &model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.index(row).data(PairedMachinesModel::ProfileIDRole).toString());
    return ids;
}
} // namespace

class PairedMachinesModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        storeProfiles({{"pairing", "Here", "http://127.0.0.1:19876", 0}, {"B", "There", "https://b.ts.net", 2}});
    }

    void aRowShowsItsClientLive()
    {
        auto fleet = makeFleet();
        const auto &model = fleet->machineList();
        QCOMPARE(rowIDs(model), (QStringList{"pairing", "B"}));
        const auto row = model.index(1);
        QCOMPARE(row.data().toString(), QStringLiteral("There"));
        QCOMPARE(row.data(PairedMachinesModel::EndpointRole).toString(), QStringLiteral("https://b.ts.net"));
        QCOMPARE(row.data(PairedMachinesModel::StateRole).toString(), QStringLiteral("Offline / not paired"));
        QCOMPARE(row.data(PairedMachinesModel::SlotRole).toInt(), 2);

        auto *client = fleet->session(QStringLiteral("B"));
        client->setToken(QStringLiteral("secret"));
        QCOMPARE(row.data(PairedMachinesModel::StateRole).toString(), QStringLiteral("Offline"));
        setConnected(client, true);
        QCOMPARE(row.data(PairedMachinesModel::StateRole).toString(), QStringLiteral("Connected"));
    }

    void oneChangeReachesOneRow_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("fired");
        QTest::addColumn<int>("row");
        QTest::addColumn<QList<int>>("roles");

        QTest::newRow("a machine added") << "add"
                                         << "inserted 1" << 2 << QList<int>();
        QTest::newRow("a machine removed") << "remove"
                                           << "removed 1" << 1 << QList<int>();
        QTest::newRow("a name changed") << "name"
                                        << "changed 1" << 1 << QList<int>{Qt::DisplayRole};
        QTest::newRow("an address changed")
            << "endpoint"
            << "changed 1" << 1 << QList<int>{PairedMachinesModel::EndpointRole, PairedMachinesModel::AddressRole};
        // A relay address is read by its host's name, so a new name changes how it reads.
        QTest::newRow("a relay machine's name changed")
            << "relay name"
            << "changed 1" << 1 << QList<int>{Qt::DisplayRole, PairedMachinesModel::AddressRole};
        QTest::newRow("a connection made") << "connect"
                                           << "changed 1" << 0 << QList<int>{PairedMachinesModel::StateRole};
        QTest::newRow("the same address again") << "same endpoint"
                                                << "" << -1 << QList<int>();
    }

    void oneChangeReachesOneRow()
    {
        QFETCH(QString, change);
        QFETCH(QString, fired);
        QFETCH(int, row);
        QFETCH(QList<int>, roles);

        auto fleet = makeFleet();
        RowSignalSpy rows(fleet->machineList());
        auto *there = fleet->session(QStringLiteral("B"));
        if (change == u"relay name") {
            there->setEndpoint(QStringLiteral("icloud://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
            rows.changed.clear();
        }
        if (change == u"add")
            fleet->addProfile();
        else if (change == u"remove")
            fleet->removeProfile(QStringLiteral("B"));
        else if (change == u"name" || change == u"relay name")
            there->setMachineName(QStringLiteral("Studio"));
        else if (change == u"endpoint")
            there->setEndpoint(QStringLiteral("https://studio.ts.net"));
        else if (change == u"connect")
            setConnected(fleet->session(QStringLiteral("pairing")), true);
        else if (change == u"same endpoint")
            there->setEndpoint(QStringLiteral("https://b.ts.net"));
        QCOMPARE(rows.counts(), fired);

        if (!rows.changed.isEmpty()) {
            const auto arguments = rows.changed.first();
            QCOMPARE(arguments.at(0).toModelIndex().row(), row);
            QCOMPARE(arguments.at(1).toModelIndex().row(), row);
            QCOMPARE(arguments.at(2).value<QList<int>>(), roles);
        }
        for (const auto *spy : {&rows.inserted, &rows.removed}) {
            if (!spy->isEmpty()) {
                QCOMPARE(spy->first().at(1).toInt(), row);
                QCOMPARE(spy->first().at(2).toInt(), row);
            }
        }
        QCOMPARE(rowIDs(fleet->machineList()), ids(fleet->profiles()));
    }

    // A row says why its machine is offline while the client retries after a failure, and nothing while it
    // connects, is connected, or was stopped; each change of the reason is one change of its row, never
    // a passing mix of the client's old and new state.
    void aRowSaysWhyItsMachineIsOffline()
    {
        auto fleet = makeFleet();
        const auto &model = fleet->machineList();
        auto *client = fleet->session(QStringLiteral("B"));
        const auto row = model.index(1);
        const auto reason = [&row] { return row.data(PairedMachinesModel::OfflineReasonRole).toString(); };
        using State = BridgeConnectionDriver::State;
        const auto step = [&](const std::function<void()> &change) {
            RowSignalSpy rows(model);
            change();
            QCoreApplication::sendPostedEvents();
            QList<QList<int>> roles;
            for (const auto &arguments : std::as_const(rows.changed)) {
                if (arguments.at(2).value<QList<int>>().contains(PairedMachinesModel::OfflineReasonRole))
                    roles.append(arguments.at(2).value<QList<int>>());
            }
            return roles.size();
        };
        QCOMPARE(reason(), QString());

        // The driver wants the connection and its attempt failed, as after a refused handshake.
        const auto failed = [client] {
            client->connectionDriver()->stop(true);
            client->connectionStateChanged(State::reconnecting(QStringLiteral("The bridge refused.")));
        };
        QCOMPARE(step(failed), 1);
        QCOMPARE(reason(), client->connectionMessage());
        QVERIFY(reason().endsWith(QStringLiteral("The bridge refused.")));
        QCOMPARE(ConnectionModel::offlineReason(*client), reason());
        QCOMPARE(step(failed), 0);

        QCOMPARE(step([client] { client->connectionStateChanged(State::connecting()); }), 1);
        QCOMPARE(reason(), QString());
        QCOMPARE(step(failed), 1);
        QCOMPARE(step([client] { client->connectionStateChanged(State::connected()); }), 1);
        QCOMPARE(reason(), QString());

        QCOMPARE(step(failed), 1);
        // Stopped by the user ("Disconnected from …"), or moved to another address: nothing went wrong.
        QCOMPARE(step([client] { client->resetConnection(); }), 1);
        QCOMPARE(reason(), QString());
        QVERIFY(!client->connectionMessage().isEmpty());
        QCOMPARE(step(failed), 1);
        QCOMPARE(step([client] { client->setEndpoint(QStringLiteral("https://c.ts.net")); }), 1);
        QCOMPARE(reason(), QString());
    }

    // A removed machine's client, deleted later, no longer reaches the rows that moved into its place.
    void aRemovedMachineIsNotFollowed()
    {
        storeProfiles({{"pairing", "Here", "http://127.0.0.1:19876", 0},
                       {"B", "There", "https://b.ts.net", 1},
                       {"C", "Yonder", "https://c.ts.net", 2}});
        auto fleet = makeFleet();
        auto *gone = fleet->session(QStringLiteral("B"));
        fleet->removeProfile(QStringLiteral("B"));
        RowSignalSpy rows(fleet->machineList());
        gone->setEndpoint(QStringLiteral("https://elsewhere.ts.net"));
        QCOMPARE(rows.counts(), QString());
        QCOMPARE(fleet->machineList().index(1).data(PairedMachinesModel::EndpointRole).toString(),
                 QStringLiteral("https://c.ts.net"));
    }
};

QUILLMAR_TEST(PairedMachinesModelTest)
#include "PairedMachinesModelTest.moc"
