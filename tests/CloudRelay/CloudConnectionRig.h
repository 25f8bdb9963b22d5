#pragma once

// One paired machine's client beside a relay whose hosts answer every request as an online bridge: what the
// relay connection's model and view tests start from.

#include "BridgeClient/Remote.h"
#include "CloudRelay/CloudBridgeTransport.h"
#include "Core/Json.h"
#include "FakeCloudStore.h"
#include "RelayTestSupport.h"
#include "TestEnvironment.h"

#include <memory>

inline const QString studioID = QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff");
inline const QString atticID = QStringLiteral("0e4ad5b5-2c56-4c26-9b77-1d8c6f3b7a10");
inline const QString cellarID = QStringLiteral("3b2f8a44-5d7e-4c1a-9f60-2e8b7d1c4a95");
inline const QString tailscale = QStringLiteral("https://studio.tail1234.ts.net:8443");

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

// A test class's init() starts it and its cleanup() stops it.
class CloudConnectionRig
{
protected:
    std::shared_ptr<FakeCloudStore> m_store;
    CloudBridgeTransport *m_relay = nullptr;
    std::unique_ptr<Remote> m_remote;

    void startRig()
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

    void stopRig()
    {
        m_remote.reset();
        CloudBridgeTransport::replaceShared(nullptr);
        m_store.reset();
    }

    // A host that the next search finds; published again it is found changed, or gone when not enabled.
    void publish(const QString &id, const QString &name, qint64 enabled = 1)
    {
        auto held = runToEnd(m_store->backing().fetchRecord({cloudZoneName(id), cloudHostRecordName}));
        if (!held.value) {
            publishHost(*m_store, cloudZoneName(id), enabled, 0, name);
            return;
        }
        held.value->set(QStringLiteral("name"), name);
        held.value->set(QStringLiteral("enabled"), enabled);
        valueOf(m_store->backing().saveRecord(*held.value));
    }

    static CloudBridgeHost host(const QString &id, const QString &name) { return {id, name, QDateTime()}; }
};
