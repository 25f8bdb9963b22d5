#pragma once

#include "Approvals/ServerRequest.h"
#include "BridgeClient/Project.h"
#include "Core/Async.h"
#include "Fleet/FleetChatList.h"
#include "Fleet/PairedMachinesModel.h"
#include "Projects/ProjectReference.h"

#include <QColor>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

class NetworkPathMonitor;
class NetworkRecovery;
class BridgeClient;
class Remote;
class UserDefaults;

// One paired bridge: an identifier, a display name, an endpoint and a slot from 0 to 4.
struct BridgeProfile
{
    QString id;
    QString name;
    QString endpoint;
    int slot = 0;

    QJsonObject toJson() const;
    // Nothing when a key is missing or of another type, or the slot is not an integer.
    static std::optional<BridgeProfile> fromJson(const QJsonValue &value);

    bool operator==(const BridgeProfile &) const = default;
};

// The stored profile list ("bridgeProfiles") as read at launch.
struct StoredProfiles
{
    QList<BridgeProfile> profiles;
    // The stored value exists but holds nothing readable; it is kept aside before anything replaces it.
    bool unreadable = false;

    static StoredProfiles load(const UserDefaults &defaults);
    static QByteArray encode(const QList<BridgeProfile> &profiles);
};

// A pending server request together with the profile that hosts it.
struct HostedRequest
{
    QString profileID;
    ServerRequest request;

    // Profile id, request "id", and the "threadId", "turnId" and "itemId" of its "params", joined by ":".
    static QString identity(const ServerRequest &request, const QString &profileID);
    QString identity() const { return identity(request, profileID); }
    bool operator==(const HostedRequest &) const = default;
};

// A project together with the profile that hosts it.
struct HostedProject
{
    Project project;
    QString host;

    QString id() const { return host + QLatin1Char(':') + project.id; }
    bool operator==(const HostedProject &) const = default;
};

// The single owner of the bridge profiles and their clients.
class BridgeFleet : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString browserProfile READ browserProfile WRITE setBrowserProfile NOTIFY browserProfileChanged)
    Q_PROPERTY(QList<BridgeProfile> profiles READ profiles NOTIFY profilesChanged)
    Q_PROPERTY(QString storedProfilesNotice READ storedProfilesNotice NOTIFY storedProfilesNoticeChanged)

public:
    static constexpr int maximumProfiles = 5;

    explicit BridgeFleet(QObject *parent = nullptr);
    // With the path monitor that the network watcher listens to (tests give a fake one).
    explicit BridgeFleet(std::unique_ptr<NetworkPathMonitor> monitor, QObject *parent = nullptr);
    ~BridgeFleet() override;

    const QList<BridgeProfile> &profiles() const { return m_profiles; }
    // The profiles as the rows of a list, inserted and removed with them.
    PairedMachinesModel &machineList() { return m_machineList; }

    // The client of a profile; the first profile's client for an unknown id.
    Remote *session(const QString &profileID);
    // The same client as the screens see it.
    BridgeClient *client(const QString &profileID);
    // The profile with that id (its name the client's live machine name), else the first profile.
    BridgeProfile profile(const QString &profileID);
    // Adds a machine in the lowest free slot; nothing at five machines.
    void addProfile();
    // Stops and forgets a machine and its token; never the first profile.
    void removeProfile(const QString &profileID);
    bool canAddProfile() const { return m_profiles.size() < maximumProfiles; }
    bool canRemoveProfile(const QString &profileID) const;
    // Starts the relay host, the network watcher and every client that holds a token. Virtual, like
    // reconnectAll() and pendingRequests(), so that the windows can be tried without real machines.
    virtual void start();
    virtual void reconnectAll();
    // Writes the list with each client's live name and endpoint.
    void saveProfiles();
    // What the user is told once when the stored list could not be read; empty otherwise.
    const QString &storedProfilesNotice() const { return m_storedProfilesNotice; }
    void dismissStoredProfilesNotice();

    // Cross-machine lists and counts, computed from the clients each time they are read.
    virtual QList<HostedRequest> pendingRequests();
    int pendingQuestionCount();
    QList<HostedProject> allProjects();
    // The chats of every machine, newest first, as the chat list model keeps them.
    const QList<HostedChat> &allChats() const { return m_chatList.chats(); }
    FleetChatList &chatList() { return m_chatList; }
    bool isMoreRecent(const HostedChat &a, const HostedChat &b) const { return m_chatList.isMoreRecent(a, b); }
    int connectedMachineCount();
    int queueBadgeCount();

    // Refuses a handshake whose bridge another connected profile already serves.
    void checkBridgeIdentity(const QString &identity, const QString &profileID);
    QCoro::Task<HostedProject> resolveProjectReference(ProjectReference reference);
    // Links every project named in an outgoing message to the sending chat, before it is sent.
    QCoro::Task<void> prepareProjectReferences(QString thread, QString text, QString profileID);

    static QColor machineColor(int slot);

    // Cross-screen navigation requests.
    const QString &browserProfile() const { return m_browserProfile; }
    void setBrowserProfile(const QString &profileID);
    std::optional<int> requestedSection() const { return m_requestedSection; }
    void setRequestedSection(std::optional<int> tag);
    std::optional<QString> requestedChat() const { return m_requestedChat; }
    void setRequestedChat(std::optional<QString> hostedChatID);
    const std::optional<HostedProject> &requestedProject() const { return m_requestedProject; }
    void setRequestedProject(std::optional<HostedProject> project);

Q_SIGNALS:
    // A shown field of a machine changed: its name, address, connection, build, error or identity.
    // Like the other relayed changes, it comes from the event loop after the client's own signal, at
    // most once per turn of the loop however many changes it gathers.
    void machinesChanged();
    // The pending requests of a machine, or which machines count because they are connected.
    void pendingRequestsChanged();
    void projectsChanged();
    // The chats of a machine, their activity, custom titles or removal from the app.
    void chatsChanged();
    void queueBadgeCountChanged();
    void profilesChanged();
    void storedProfilesNoticeChanged();
    void browserProfileChanged();
    void requestedSectionChanged();
    void requestedChatChanged();
    void requestedProjectChanged();

private:
    // What a client's change touches, gathered until the fleet relays it.
    enum Change : unsigned
    {
        MachineChange = 1,
        StoredFieldChange = 2, // the machine name or endpoint that the profile list keeps
        IdentityChange = 4,
        PendingChange = 8,
        ProjectChange = 16,
        ChatChange = 32,
        QueueChange = 64,
    };
    void relayChanges(Remote *client);
    void noteChange(unsigned changes);
    void sessionDidChange();
    Remote *existingSession(const QString &profileID) const { return m_sessions.value(profileID); }
    BridgeClient *existingClient(const QString &profileID) const;
    QCoro::Task<void> startProfile(QPointer<Remote> remote, int slot);
    // Copies an unreadable stored list to a key of its own, so that the list in use can be saved.
    void keepUnreadableListAside();
    QCoro::Task<void> linkProject(ProjectReference link, QPointer<BridgeClient> source, QString thread,
                                  QJsonObject sourceHealth);

    QString m_browserProfile;
    std::optional<int> m_requestedSection;
    std::optional<QString> m_requestedChat;
    std::optional<HostedProject> m_requestedProject;
    QList<BridgeProfile> m_profiles;
    bool m_storedListUnreadable = false;
    QString m_storedProfilesNotice;
    std::unique_ptr<NetworkRecovery> m_networkRecovery;
    // Owns the clients; the connections that relay their changes end with them.
    QHash<QString, Remote *> m_sessions;
    FleetChatList m_chatList;
    PairedMachinesModel m_machineList;
    unsigned m_changes = 0;
};
