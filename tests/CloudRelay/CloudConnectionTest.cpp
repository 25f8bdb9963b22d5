#include "BridgeClient/Keychain.h"
#include "CloudConnectionRig.h"
#include "CloudRelay/CloudConnectionModel.h"
#include "Platform/UserDefaults.h"
#include "TestRegistry.h"

#include <QSignalSpy>

namespace {
const QHash<QString, QString> hostIDs = {
    {QStringLiteral("attic"), atticID}, {QStringLiteral("cellar"), cellarID}, {QStringLiteral("studio"), studioID}};

// The row signals of a model, in order: "inserted 1", "changed 0-1", "removed 2", "moved 0 to 3", "reset".
class RowLog : public QObject
{
public:
    explicit RowLog(QAbstractItemModel &model)
    {
        const auto rows = [](int first, int last) {
            return first == last ? QString::number(first) : QStringLiteral("%1-%2").arg(first).arg(last);
        };
        connect(
            &model, &QAbstractItemModel::rowsInserted, this,
            [this, rows](const QModelIndex &, int first, int last) { log.append("inserted " + rows(first, last)); });
        connect(&model, &QAbstractItemModel::rowsRemoved, this,
                [this, rows](const QModelIndex &, int first, int last) { log.append("removed " + rows(first, last)); });
        connect(&model, &QAbstractItemModel::rowsMoved, this,
                [this, rows](const QModelIndex &, int first, int last, const QModelIndex &, int destination) {
                    log.append(QStringLiteral("moved %1 to %2").arg(rows(first, last)).arg(destination));
                });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [this, rows](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                    log.append("changed " + rows(topLeft.row(), bottomRight.row()));
                });
        connect(&model, &QAbstractItemModel::modelReset, this, [this] { log.append(QStringLiteral("reset")); });
    }

    QStringList log;
};

QStringList rowNames(const QAbstractItemModel &model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.append(model.index(row, 0).data().toString());
    return names;
}
} // namespace

// The relay connection of one machine: consent, the host search, moving the client to a host and back.
class CloudConnectionTest : public QObject, CloudConnectionRig
{
    Q_OBJECT

private Q_SLOTS:
    void init() { startRig(); }
    void cleanup() { stopRig(); }

    // One search after another; hosts as "key=name" (keys of hostIDs), and one left out of `after` is no longer
    // enabled.
    void aSearchChangesOnlyTheRowsOfChangedHosts_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QStringList>("rows");
        const QStringList two = {"attic=Attic", "studio=Studio"};
        const QStringList three = {"attic=Attic", "cellar=Cellar", "studio=Studio"};
        QTest::newRow("a new host") << two << three << QStringList{"inserted 1"}
                                    << QStringList{"Attic", "Cellar", "Studio"};
        QTest::newRow("a changed host") << two << QStringList{"attic=Attic", "studio=Studio 2"}
                                        << QStringList{"changed 1"} << QStringList{"Attic", "Studio 2"};
        QTest::newRow("a host gone") << two << QStringList{"studio=Studio"} << QStringList{"removed 0"}
                                     << QStringList{"Studio"};
        QTest::newRow("renamed to the end")
            << three << QStringList{"attic=Zoo", "cellar=Cellar", "studio=Studio"}
            << QStringList{"moved 0 to 3", "changed 2"} << QStringList{"Cellar", "Studio", "Zoo"};
        QTest::newRow("renamed to the start")
            << three << QStringList{"attic=Attic", "cellar=Cellar", "studio=Annex"}
            << QStringList{"moved 2 to 0", "changed 0"} << QStringList{"Annex", "Attic", "Cellar"};
        QTest::newRow("nothing changed") << two << two << QStringList() << QStringList{"Attic", "Studio"};
    }

    void aSearchChangesOnlyTheRowsOfChangedHosts()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, changes);
        QFETCH(QStringList, rows);
        const auto named = [](const QStringList &hosts) {
            QMap<QString, QString> names;
            for (const auto &host : hosts)
                names.insert(hostIDs.value(host.section('=', 0, 0)), host.section('=', 1));
            return names;
        };
        const auto held = named(before);
        const auto found = named(after);
        CloudConnectionModel model(m_remote.get(), m_relay);
        model.setConsent(true);
        for (const auto &[id, name] : held.asKeyValueRange())
            publish(id, name);
        QVERIFY(runToEnd(model.searchHosts()).finished);

        for (const auto &[id, name] : held.asKeyValueRange()) {
            if (!found.contains(id))
                publish(id, name, 0);
        }
        for (const auto &[id, name] : found.asKeyValueRange())
            publish(id, name);
        RowLog log(model);
        QVERIFY(runToEnd(model.searchHosts()).finished);
        QCOMPARE(log.log, changes);
        QCOMPARE(rowNames(model), rows);
    }

    // The mark of the host the client is connected through, and whether a host may be chosen, change rows
    // in place.
    void theConnectionAndTheConsentChangeRowsInPlace()
    {
        publish(atticID, QStringLiteral("Attic"));
        publish(studioID, QStringLiteral("Studio"));
        CloudConnectionModel model(m_remote.get(), m_relay);
        model.setConsent(true);
        QVERIFY(runToEnd(model.searchHosts()).finished);
        const auto current = [&model](int row) { return model.index(row).data(CloudConnectionModel::CurrentRole); };
        QCOMPARE(current(1), QVariant(false));
        QVERIFY(model.flags(model.index(1)).testFlag(Qt::ItemIsEnabled));

        RowLog log(model);
        model.connectThrough(model.hosts().at(1));
        QTRY_VERIFY_WITH_TIMEOUT(m_remote->connected(), 30000);
        QCOMPARE(log.log, QStringList{"changed 1"});
        QCOMPARE(current(0), QVariant(false));
        QCOMPARE(current(1), QVariant(true));

        log.log.clear();
        model.setConsent(false);
        QCOMPARE(log.log, (QStringList{"changed 1", "changed 0-1"}));
        QCOMPARE(current(1), QVariant(false));
        QVERIFY(!model.flags(model.index(0)).testFlag(Qt::ItemIsEnabled));
    }

    void consentGatesTheSearchAndTheHosts()
    {
        CloudConnectionModel model(m_remote.get(), m_relay);
        QVERIFY(!model.consent());
        QVERIFY(!model.canSearch());
        QVERIFY(!model.canChooseHost());
        model.connectThrough(host(studioID, QStringLiteral("Studio")));
        QCOMPARE(m_remote->endpoint(), tailscale);

        QSignalSpy changed(&model, &CloudConnectionModel::consentChanged);
        model.setConsent(true);
        QCOMPARE(changed.count(), 1);
        QVERIFY(UserDefaults::standard().boolFor(cloudClientConsentKey));
        QVERIFY(model.canSearch());
        QVERIFY(model.canChooseHost());
    }

    void theSearchListsHostsOrSaysWhyNone()
    {
        CloudConnectionModel model(m_remote.get(), m_relay);
        model.setConsent(true);
        QVERIFY(runToEnd(model.searchHosts()).finished);
        QVERIFY(model.hosts().isEmpty());
        QVERIFY(model.message().startsWith(QStringLiteral("No hosts found. Enable relay hosting on the host computer "
                                                          "first.")));
        // The embedded store finds only this computer's host, and the message says how to reach others.
        QVERIFY(model.message().contains(QStringLiteral("Settings")));

        publish(studioID, QStringLiteral("Studio 10"));
        publish(atticID, QStringLiteral("studio 9"));
        QSignalSpy working(&model, &CloudConnectionModel::workingChanged);
        QVERIFY(runToEnd(model.searchHosts()).finished);
        QCOMPARE(working.count(), 2);
        QVERIFY(!model.working());
        QCOMPARE(model.message(), QString());
        QCOMPARE(model.hosts().size(), 2);
        QCOMPARE(model.hosts().first().name, QStringLiteral("studio 9"));

        // A failed search says why and keeps the hosts it found before.
        m_store->failNext(FakeCloudStore::Operation::AllZones,
                          QuillmarError(QStringLiteral("test"), 1, QStringLiteral("The relay server is down.")));
        QVERIFY(runToEnd(model.searchHosts()).finished);
        QCOMPARE(model.message(), QStringLiteral("The relay server is down."));
        QCOMPARE(model.hosts().size(), 2);
    }

    void aClientMovesToAHostAndBack()
    {
        CloudConnectionModel model(m_remote.get(), m_relay);
        model.setConsent(true);
        QCOMPARE(model.relayStatus(), QString());

        const auto studio = host(studioID, QStringLiteral("Studio"));
        // The host's name first; the bridge's own settings may rename it once they load.
        QStringList names;
        connect(m_remote.get(), &Remote::machineNameChanged, this, [&] { names.append(m_remote->machineName()); });
        model.connectThrough(studio);
        disconnect(m_remote.get(), &Remote::machineNameChanged, this, nullptr);
        QCOMPARE(m_remote->endpoint(), QStringLiteral("icloud://") + studioID);
        QCOMPARE(names.value(0), QStringLiteral("Studio"));
        QCOMPARE(m_remote->token(), relayPlaceholderToken);
        QCOMPARE(UserDefaults::standard().string(QStringLiteral("direct-endpoint-studio")), std::optional(tailscale));
        QVERIFY(model.usesRelay());
        QTRY_VERIFY_WITH_TIMEOUT(m_remote->connected(), 30000);
        QCOMPARE(model.relayStatus(), QStringLiteral("Connected through the relay"));
        QVERIFY(model.isCurrentHost(studio));
        QVERIFY(!model.isCurrentHost(host(atticID, QStringLiteral("Attic"))));

        // Another host: the direct address stays the first one.
        model.connectThrough(host(atticID, QStringLiteral("Attic")));
        QCOMPARE(UserDefaults::standard().string(QStringLiteral("direct-endpoint-studio")), std::optional(tailscale));
        QVERIFY(!model.isCurrentHost(studio));
        QTRY_VERIFY_WITH_TIMEOUT(m_remote->connected(), 30000);

        model.disconnectRelay();
        QVERIFY(!m_remote->connected());
        QCOMPARE(model.relayStatus(), QStringLiteral("Relay host selected"));
        QCOMPARE(m_remote->endpoint(), QStringLiteral("icloud://") + atticID);

        // Back to the address it had, asking to pair again rather than sending the relay's word.
        QCOMPARE(readKeychainItem(QStringLiteral("studio")), relayPlaceholderToken);
        model.switchToDirect();
        QCOMPARE(m_remote->endpoint(), tailscale);
        QCOMPARE(m_remote->token(), QString());
        QCOMPARE(readKeychainItem(QStringLiteral("studio")), QString());
        QVERIFY(!model.usesRelay());
    }

    void aRealTokenIsKept()
    {
        m_remote->setToken(QStringLiteral("paired-secret"));
        CloudConnectionModel model(m_remote.get(), m_relay);
        model.setConsent(true);
        model.connectThrough(host(studioID, QStringLiteral("Studio")));
        QCOMPARE(m_remote->token(), QStringLiteral("paired-secret"));
        model.switchToDirect();
        QCOMPARE(m_remote->token(), QStringLiteral("paired-secret"));
    }

    void withoutAStoredAddressTheWayBackIsANewAddress()
    {
        m_remote->setEndpoint(QStringLiteral("icloud://") + studioID);
        CloudConnectionModel model(m_remote.get(), m_relay);
        model.switchToDirect();
        QCOMPARE(m_remote->endpoint(), QStringLiteral("https://"));
    }

    void withdrawingConsentEndsARelayedConnection()
    {
        CloudConnectionModel model(m_remote.get(), m_relay);
        model.setConsent(true);
        model.connectThrough(host(studioID, QStringLiteral("Studio")));
        QTRY_VERIFY_WITH_TIMEOUT(m_remote->connected(), 30000);
        // Changed anywhere (another window's section), the flag ends the connection here too.
        UserDefaults::standard().setBool(cloudClientConsentKey, false);
        QVERIFY(!m_remote->connected());
        QCOMPARE(m_remote->endpoint(), QStringLiteral("icloud://") + studioID);
        QCOMPARE(model.relayStatus(), QStringLiteral("Relay host selected"));
    }
};

QUILLMAR_TEST(CloudConnectionTest)
#include "CloudConnectionTest.moc"
