#include "App/MessageLine.h"
#include "App/Toggle.h"
#include "BridgeClient/Keychain.h"
#include "BridgeClient/Remote.h"
#include "CloudRelay/CloudConnectionModel.h"
#include "CloudRelay/CloudConnectionSection.h"
#include "Core/Json.h"
#include "FakeCloudStore.h"
#include "Platform/UserDefaults.h"
#include "RelayTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

namespace {
const QString studioID = QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff");
const QString atticID = QStringLiteral("0e4ad5b5-2c56-4c26-9b77-1d8c6f3b7a10");
const QString tailscale = QStringLiteral("https://studio.tail1234.ts.net:8443");

// A relay whose hosts answer every request as a bridge that is online.
class AnsweringRelay : public CloudBridgeTransport
{
public:
    using CloudBridgeTransport::CloudBridgeTransport;

    QCoro::Task<CloudBridgeReply> send(QString hostID, QString path, std::optional<QByteArray>, double) override
    {
        if (path == QLatin1String("/health"))
            co_return CloudBridgeReply{compactJson({{QStringLiteral("online"), true},
                                                    {QStringLiteral("name"), QStringLiteral("Quillmar")},
                                                    {QStringLiteral("bridgeID"), hostID},
                                                    {QStringLiteral("build"), QStringLiteral("62")}}),
                                       200};
        co_return CloudBridgeReply{"{}", 200};
    }
};
} // namespace

// The relay connection of one machine: consent, the host search, moving the client to a host and back.
class CloudConnectionTest : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<FakeCloudStore> m_store;
    CloudBridgeTransport *m_relay = nullptr;
    std::unique_ptr<Remote> m_remote;

    void publish(const QString &id, const QString &name) { publishHost(*m_store, cloudZoneName(id), 1, 0, name); }

    static CloudBridgeHost host(const QString &id, const QString &name) { return {id, name, QDateTime()}; }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        m_store = std::make_shared<FakeCloudStore>();
        auto relay = std::make_unique<AnsweringRelay>(m_store, m_store->timer());
        m_relay = relay.get();
        CloudBridgeTransport::replaceShared(std::move(relay));
        m_remote = std::make_unique<Remote>(QStringLiteral("studio"));
        m_remote->connectionDelay = [](int) { return 0.05; };
        m_remote->relayPollPause = 0.05;
        m_remote->setEndpoint(tailscale);
    }

    void cleanup()
    {
        m_remote.reset();
        CloudBridgeTransport::replaceShared(nullptr);
        m_store.reset();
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

    void theSectionShowsWhatTheModelAllows()
    {
        publish(studioID, QStringLiteral("Studio"));
        CloudConnectionSection section(m_remote.get(), m_relay);
        section.show();
        auto *model = section.model();
        QVERIFY(!section.searchButton()->isEnabled());
        QCOMPARE(section.searchButton()->text(), QStringLiteral("Find my bridges on the relay server"));
        QVERIFY(section.relayStatusLine()->isHidden() || !section.relayStatusLine()->isVisible());

        section.consentSwitch()->click();
        QVERIFY(model->consent());
        QVERIFY(section.searchButton()->isEnabled());
        // While the search runs the button says so and cannot be pressed again.
        QStringList titles;
        connect(section.model(), &CloudConnectionModel::workingChanged, this, [&] {
            titles.append(section.searchButton()->text() + (section.searchButton()->isEnabled() ? "" : " (off)"));
        });
        section.searchButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(section.hostRows().size(), 1, 30000);
        QCOMPARE(titles, (QStringList{QStringLiteral("Checking the relay server… (off)"),
                                      QStringLiteral("Find my bridges on the relay server")}));
        QVERIFY(section.searchButton()->isEnabled());

        auto *row = section.hostRows().first();
        QCOMPARE(row->accessibleName(), QStringLiteral("Studio"));
        QVERIFY(row->isEnabled());
        row->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_remote->connected(), 30000);
        QVERIFY(section.relayStatusLine()->isVisible());
        QCOMPARE(section.relayStatusLine()->text(), QStringLiteral("Connected through the relay"));
        QVERIFY(section.disconnectButton()->isVisible());

        section.consentSwitch()->click();
        QVERIFY(!section.hostRows().first()->isEnabled());
        QCOMPARE(section.relayStatusLine()->text(), QStringLiteral("Relay host selected"));
        section.directButton()->click();
        QCOMPARE(m_remote->endpoint(), tailscale);
        QVERIFY(!section.relayStatusLine()->isVisible());
    }
};

QUILLMAR_TEST(CloudConnectionTest)
#include "CloudConnectionTest.moc"
