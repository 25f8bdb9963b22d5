#pragma once

#include "CloudRelay/CloudBridgeTransport.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QList>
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
// back to its direct address. Its rows are the hosts of the last search that worked, by name; a search
// inserts, changes, moves and removes rows, and a change of the connection or the consent changes them.
class CloudConnectionModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(bool consent READ consent WRITE setConsent NOTIFY consentChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    enum Role
    {
        // The host's name is Qt::DisplayRole.
        LastSeenRole = Qt::UserRole + 1,
        // Whether the client is connected through the host.
        CurrentRole,
    };

    // The transport is the shared one unless given (tests).
    explicit CloudConnectionModel(Remote *remote, CloudBridgeTransport *transport = nullptr, QObject *parent = nullptr);

    // "icloud-client-consent", one flag for the whole application.
    bool consent() const;
    void setConsent(bool consent);
    bool working() const { return m_working; }
    const QString &message() const { return m_message; }
    // The hosts of the last search that worked, by name: the rows.
    const QList<CloudBridgeHost> &hosts() const { return m_hosts; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // A row is enabled while a host may be chosen.
    Qt::ItemFlags flags(const QModelIndex &index) const override;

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
    // The client's endpoint or connection changed: the status, the host marks and the ways back.
    void relayStateChanged();

private:
    CloudBridgeTransport &transport() const;
    // The rows become the hosts found, each change told as the smallest row change.
    void applyHosts(const QList<CloudBridgeHost> &found);
    // The endpoint of the client while it is connected; empty otherwise.
    QString connectedEndpoint() const;
    void updateCurrentHost();
    void emitRowsChanged(int first, int last, const QList<int> &roles = {});
    void setWorking(bool working);
    void setMessage(const QString &message);

    QPointer<Remote> m_remote;
    CloudBridgeTransport *m_transport;
    bool m_working = false;
    QString m_message;
    QList<CloudBridgeHost> m_hosts;
    // The endpoint that the rows' current marks were last told for.
    QString m_currentEndpoint;
};
