#pragma once

#include "CloudRelay/CloudBridgeTransport.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class Remote;

// Per profile: the direct address a client had when it last moved to a relay endpoint.
inline constexpr QLatin1StringView directEndpointPrefix("direct-endpoint-");
// Given to a client without a token when it moves to the relay: nothing on the relay route reads it, but
// a client connects only when it has a token.
inline const QString relayPlaceholderToken = QStringLiteral("relay");

// The relay connection of one paired machine's client: the consent to send commands through the relay
// server, the search for hosts on it, moving the client to a host's "icloud://<host id>" endpoint and
// back to its direct address.
class CloudConnectionModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool consent READ consent WRITE setConsent NOTIFY consentChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    // The transport is the shared one unless given (tests).
    explicit CloudConnectionModel(Remote *remote, CloudBridgeTransport *transport = nullptr, QObject *parent = nullptr);

    // "icloud-client-consent", one flag for the whole application.
    bool consent() const;
    void setConsent(bool consent);
    bool working() const { return m_working; }
    const QString &message() const { return m_message; }
    // The hosts of the last search that worked, by name.
    const QList<CloudBridgeHost> &hosts() const { return m_hosts; }

    // The rules the section shows.
    bool canSearch() const { return consent() && !m_working; }
    QString searchTitle() const;
    bool canChooseHost() const { return consent(); }
    // The client uses a relay endpoint: its status and the ways back show.
    bool usesRelay() const;
    // Connected, connecting, or only selected; empty without a relay endpoint.
    QString relayStatus() const;
    // The status reads as good (green) while the client is connected through the relay.
    bool relayStatusIsGood() const;
    // The client is connected through this host.
    bool isCurrentHost(const CloudBridgeHost &host) const;
    static QString lastSeenText(const QDateTime &lastSeen);

    // Searches on a task of its own that closing the section does not cancel.
    void findHosts();
    QCoro::Task<void> searchHosts();
    // Moves the client to the host and starts its connection.
    void connectThrough(const CloudBridgeHost &host);
    // Ends the client's connection; the endpoint stays.
    void disconnectRelay();
    // Back to the stored direct address ("https://" when there is none).
    void switchToDirect();

Q_SIGNALS:
    void consentChanged();
    void workingChanged();
    void messageChanged();
    void hostsChanged();
    // The client's endpoint or connection changed: the status, the host marks and the ways back.
    void relayStateChanged();

private:
    CloudBridgeTransport &transport() const;
    void setWorking(bool working);
    void setMessage(const QString &message);

    QPointer<Remote> m_remote;
    CloudBridgeTransport *m_transport;
    bool m_working = false;
    QString m_message;
    QList<CloudBridgeHost> m_hosts;
};
