#pragma once

#include <QColor>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>

#include <optional>

class Remote;

// One paired bridge: an identifier, a display name, an endpoint and a slot from 0 to 4.
struct BridgeProfile
{
    QString id;
    QString name;
    QString endpoint;
    int slot = 0;

    bool operator==(const BridgeProfile &) const = default;
};

// A pending server request together with the profile that hosts it.
struct HostedRequest
{
    QString profileID;
    QJsonObject request;

    // Profile id, request "id", and the "threadId", "turnId" and "itemId" of its "params", joined by ":".
    static QString identity(const QJsonObject &request, const QString &profileID);
    QString identity() const { return identity(request, profileID); }
    bool operator==(const HostedRequest &) const = default;
};

// The single owner of the bridge profiles and their clients.
class BridgeFleet : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString browserProfile READ browserProfile WRITE setBrowserProfile NOTIFY browserProfileChanged)
    Q_PROPERTY(QList<BridgeProfile> profiles READ profiles NOTIFY profilesChanged)

public:
    explicit BridgeFleet(QObject *parent = nullptr);
    ~BridgeFleet() override;

    const QList<BridgeProfile> &profiles() const { return m_profiles; }

    // The client of a profile; the first profile's client for an unknown id.
    Remote *session(const QString &profileID);
    // The profile with that id (its name the client's live machine name), else the first profile.
    BridgeProfile profile(const QString &profileID);
    void addProfile();
    void removeProfile(const QString &profileID);
    void start();
    void reconnectAll();
    void saveProfiles();

    // Cross-machine lists and counts.
    QList<HostedRequest> pendingRequests();
    int pendingQuestionCount();
    int connectedMachineCount();
    int queueBadgeCount();

    static QColor machineColor(int slot);

    // Cross-screen navigation requests.
    const QString &browserProfile() const { return m_browserProfile; }
    void setBrowserProfile(const QString &profileID);
    std::optional<int> requestedSection() const { return m_requestedSection; }
    void setRequestedSection(std::optional<int> tag);
    std::optional<QString> requestedChat() const { return m_requestedChat; }
    void setRequestedChat(std::optional<QString> hostedChatID);

Q_SIGNALS:
    // Any change of the fleet or of one of its clients.
    void changed();
    void profilesChanged();
    void browserProfileChanged();
    void requestedSectionChanged();
    void requestedChatChanged();

private:
    QList<BridgeProfile> m_profiles;
    QHash<QString, Remote *> m_sessions;
    QString m_browserProfile;
    std::optional<int> m_requestedSection;
    std::optional<QString> m_requestedChat;
};
