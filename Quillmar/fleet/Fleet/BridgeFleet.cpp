#include "Fleet/BridgeFleet.h"

#include "Approvals/ApprovalsState.h"
#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Keychain.h"
#include "BridgeClient/NetworkRecovery.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "CloudRelay/CloudBridgeHostController.h"
#include "Core/Json.h"
#include "Core/LocalizedOrder.h"
#include "Core/Observable.h"
#include "Notifications/PushNotifications.h"
#include "Platform/NetworkPathMonitor.h"
#include "Platform/SecretStore.h"
#include "Platform/UserDefaults.h"
#include "Projects/ProjectsState.h"
#include "Queue/QueueState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <algorithm>

namespace {
const QString profilesKey = QStringLiteral("bridgeProfiles");
const QString legacyEndpointKey = QStringLiteral("endpoint");
const QString firstProfileID = QStringLiteral("pairing");
const QString localEndpoint = QStringLiteral("http://127.0.0.1:19876");

const QStringList questionMethods = {QStringLiteral("item/tool/requestUserInput"),
                                     QStringLiteral("mcpServer/elicitation/request")};

QString plainText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        if (const auto integer = jsonInteger(value))
            return QString::number(*integer);
        return QString::number(value.toDouble(), 'g', 17);
    }
    return {};
}
} // namespace

// ---- Profiles ----

QJsonObject BridgeProfile::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("endpoint"), endpoint},
            {QStringLiteral("slot"), slot}};
}

std::optional<BridgeProfile> BridgeProfile::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const auto object = value.toObject();
    const auto id = jsonString(object, u"id");
    const auto name = jsonString(object, u"name");
    const auto endpoint = jsonString(object, u"endpoint");
    const auto slot = jsonInteger(object, u"slot");
    if (!id || !name || !endpoint || !slot || *slot < std::numeric_limits<int>::min() ||
        *slot > std::numeric_limits<int>::max())
        return std::nullopt;
    return BridgeProfile{*id, *name, *endpoint, int(*slot)};
}

StoredProfiles StoredProfiles::load(const UserDefaults &defaults)
{
    StoredProfiles stored;
    if (const auto data = defaults.data(profilesKey)) {
        QJsonParseError error{};
        const auto document = QJsonDocument::fromJson(*data, &error);
        if (error.error == QJsonParseError::NoError && document.isArray()) {
            const auto array = document.array();
            for (const auto &element : array) {
                // A malformed profile is skipped so that one bad entry never forgets the others.
                if (const auto profile = BridgeProfile::fromJson(element))
                    stored.profiles.append(*profile);
                if (stored.profiles.size() == BridgeFleet::maximumProfiles)
                    break;
            }
            stored.unreadable = stored.profiles.isEmpty() && !array.isEmpty();
        } else {
            stored.unreadable = true;
        }
    } else if (defaults.contains(profilesKey)) {
        stored.unreadable = true;
    }
    if (stored.profiles.isEmpty()) {
        const auto endpoint = defaults.string(legacyEndpointKey).value_or(localEndpoint);
        stored.profiles.append({firstProfileID, QStringLiteral("Machine 1"), endpoint, 0});
    }
    return stored;
}

QByteArray StoredProfiles::encode(const QList<BridgeProfile> &profiles)
{
    QJsonArray array;
    for (const auto &profile : profiles)
        array.append(profile.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// ---- Fleet ----

BridgeFleet::BridgeFleet(QObject *parent) : BridgeFleet(std::make_unique<SystemNetworkPathMonitor>(), parent) {}

BridgeFleet::BridgeFleet(std::unique_ptr<NetworkPathMonitor> monitor, QObject *parent)
    : QObject(parent), m_networkRecovery(std::make_unique<NetworkRecovery>(std::move(monitor)))
{
    auto stored = StoredProfiles::load(UserDefaults::standard());
    m_profiles = std::move(stored.profiles);
    m_storedListUnreadable = stored.unreadable;
    for (const auto &profile : std::as_const(m_profiles))
        session(profile.id);
    if (m_storedListUnreadable)
        keepUnreadableListAside();
}

void BridgeFleet::keepUnreadableListAside()
{
    auto &defaults = UserDefaults::standard();
    // A key no earlier incident took.
    QString aside = profilesKey + QStringLiteral("-unreadable");
    for (int number = 2; defaults.contains(aside); ++number)
        aside = profilesKey + QStringLiteral("-unreadable-%1").arg(number);
    const QString unreadable = QStringLiteral("The saved list of bridges could not be read, so Quillmar started with "
                                              "one bridge.");
    if (defaults.copyValue(profilesKey, aside)) {
        m_storedListUnreadable = false;
        // Saved now, so that the next launch reads this list and edits made from now on are kept.
        saveProfiles();
        m_storedProfilesNotice = unreadable + QStringLiteral(" The unreadable list is kept under \u201C%1\u201D in "
                                                             "Quillmar\u2019s settings; bridges you add or change "
                                                             "now are saved as usual.")
                                                  .arg(aside);
    } else {
        m_storedProfilesNotice = unreadable + QStringLiteral(" It is left as it is, and changes to your bridges are "
                                                             "not saved until Quillmar can write its settings "
                                                             "again.");
    }
}

void BridgeFleet::dismissStoredProfilesNotice()
{
    assignProperty(this, m_storedProfilesNotice, QString(), &BridgeFleet::storedProfilesNoticeChanged);
}

BridgeFleet::~BridgeFleet()
{
    // The clients go first, so that nothing they do on the way out reaches a half-destroyed fleet.
    for (auto *client : std::as_const(m_sessions)) {
        client->disconnect(this);
        delete client;
    }
    m_sessions.clear();
}

BridgeClient *BridgeFleet::client(const QString &profileID)
{
    return session(profileID);
}

BridgeClient *BridgeFleet::existingClient(const QString &profileID) const
{
    return existingSession(profileID);
}

Remote *BridgeFleet::session(const QString &profileID)
{
    if (auto *client = existingSession(profileID))
        return client;
    const auto found = std::find_if(m_profiles.cbegin(), m_profiles.cend(),
                                    [&](const BridgeProfile &profile) { return profile.id == profileID; });
    if (found == m_profiles.cend())
        return session(m_profiles.first().id);

    auto *client = new Remote(profileID, found->slot == 0, this);
    client->setEndpoint(found->endpoint);
    client->setMachineName(found->name);

    QPointer<BridgeFleet> fleet(this);
    client->validateBridgeIdentity = [fleet, profileID](const QString &identity) {
        if (fleet)
            fleet->checkBridgeIdentity(identity, profileID);
    };
    client->prepareProjectReferences = [fleet, profileID](QString thread, QString text) -> QCoro::Task<void> {
        if (!fleet)
            co_return;
        co_await fleet->prepareProjectReferences(std::move(thread), std::move(text), profileID);
    };
    m_sessions.insert(profileID, client);
    m_chatList.addClient(profileID, client->chats());
    m_machineList.appendMachine(profileID, found->slot, *client);
    relayChanges(client);
    return client;
}

BridgeProfile BridgeFleet::profile(const QString &profileID)
{
    const auto found = std::find_if(m_profiles.cbegin(), m_profiles.cend(),
                                    [&](const BridgeProfile &profile) { return profile.id == profileID; });
    auto result = found != m_profiles.cend() ? *found : m_profiles.first();
    if (const auto *client = existingSession(profileID))
        result.name = client->machineName();
    return result;
}

void BridgeFleet::addProfile()
{
    if (!canAddProfile())
        return;
    int slot = 0;
    while (slot < maximumProfiles - 1 &&
           std::any_of(m_profiles.cbegin(), m_profiles.cend(), [slot](const auto &p) { return p.slot == slot; }))
        ++slot;
    const auto id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_profiles.append({id, QStringLiteral("Machine %1").arg(slot + 1), QStringLiteral("https://"), slot});
    session(id);
    m_storedListUnreadable = false;
    saveProfiles();
    Q_EMIT profilesChanged();
    Q_EMIT machinesChanged();
}

bool BridgeFleet::canRemoveProfile(const QString &profileID) const
{
    return !m_profiles.isEmpty() && m_profiles.first().id != profileID;
}

void BridgeFleet::removeProfile(const QString &profileID)
{
    if (!canRemoveProfile(profileID))
        return;
    if (auto *client = m_sessions.take(profileID)) {
        client->resetConnection();
        client->queue().stopWork();
        // The bridge's outgoing requests are kept by its identity; they go unless another machine
        // still reaches the same bridge.
        const auto &identity = client->bridgeID();
        const bool shared = std::any_of(m_sessions.cbegin(), m_sessions.cend(),
                                        [&identity](const Remote *other) { return other->bridgeID() == identity; });
        if (!shared)
            client->projects().removeStoredOutgoingRequests();
        client->disconnect(this);
        client->deleteLater();
    }
    m_chatList.removeClient(profileID);
    m_machineList.removeMachine(profileID);
    m_profiles.removeIf([&](const BridgeProfile &profile) { return profile.id == profileID; });
    // A forgotten machine must not leave its bearer token behind.
    SecretStore::shared().remove(keychainService, profileID);
    m_storedListUnreadable = false;
    saveProfiles();
    Q_EMIT profilesChanged();
    Q_EMIT machinesChanged();
}

void BridgeFleet::start()
{
    CloudBridgeHostController::shared().startIfEnabled();
    QPointer<BridgeFleet> fleet(this);
    m_networkRecovery->start([fleet] {
        if (fleet)
            fleet->reconnectAll();
    });
    for (const auto &profile : std::as_const(m_profiles))
        detach(startProfile(session(profile.id), profile.slot));
}

QCoro::Task<void> BridgeFleet::startProfile(QPointer<Remote> remote, int slot)
{
    if (slot == 0) {
        try {
            co_await requireAlive(remote)->startLocalBridge(false);
        } catch (const CancellationError &) {
            throw;
        } catch (...) {
            // The client still connects below when it holds a token.
        }
    }
    auto *client = requireAlive(remote);
    if (client->token().isEmpty())
        co_return;
    try {
        co_await client->connectionDriver()->start();
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        // The driver keeps retrying by itself and shows its own state.
    }
}

void BridgeFleet::reconnectAll()
{
    for (const auto &profile : std::as_const(m_profiles))
        session(profile.id)->reconnect();
}

void BridgeFleet::saveProfiles()
{
    if (m_storedListUnreadable)
        return;
    QList<BridgeProfile> live;
    live.reserve(m_profiles.size());
    for (const auto &profile : std::as_const(m_profiles)) {
        auto saved = profile;
        if (const auto *client = existingSession(profile.id)) {
            saved.name = client->machineName();
            saved.endpoint = client->endpoint();
        }
        live.append(saved);
    }
    // An unchanged list is not written again.
    auto &defaults = UserDefaults::standard();
    const auto encoded = StoredProfiles::encode(live);
    if (defaults.data(profilesKey) != encoded)
        defaults.setData(profilesKey, encoded);
}

void BridgeFleet::relayChanges(Remote *client)
{
    const auto relay = [this](auto *source, auto signal, unsigned changes) {
        connect(source, signal, this, [this, changes] { noteChange(changes); });
    };
    relay(client, &Remote::machineNameChanged, MachineChange | StoredFieldChange);
    relay(client, &Remote::endpointChanged, MachineChange | StoredFieldChange);
    relay(client, &Remote::bridgeIDChanged, MachineChange | IdentityChange);
    relay(client, &Remote::connectedChanged, MachineChange | PendingChange);
    for (const auto signal :
         {&Remote::connectionWorkingChanged, &Remote::connectionMessageChanged, &Remote::bridgeBuildChanged,
          &Remote::errorChanged, &Remote::tokenChanged, &Remote::hostRunningChanged})
        relay(client, signal, MachineChange);
    relay(&client->approvals(), &ApprovalsState::pendingChanged, PendingChange);
    relay(&client->projects(), &ProjectsState::projectsChanged, ProjectChange);
    relay(&client->projects(), &ProjectsState::outgoingProjectRequestsChanged, QueueChange);
    relay(&client->chats(), &ChatsState::chatsChanged, ChatChange);
    relay(&client->chats(), &ChatsState::chatActivityChanged, ChatChange);
    // A chat list shows each chat's custom title and leaves out the chats removed from the app.
    relay(&client->chats(), &ChatsState::chatTitlesChanged, ChatChange);
    relay(&client->chats(), &ChatsState::hiddenChatsChanged, ChatChange);
    relay(&client->queue(), &QueueState::outboxChanged, QueueChange);
}

void BridgeFleet::noteChange(unsigned changes)
{
    const bool scheduled = m_changes != 0;
    m_changes |= changes;
    // From the event loop, so the fleet speaks after the client has applied its whole change.
    if (!scheduled)
        QMetaObject::invokeMethod(this, &BridgeFleet::sessionDidChange, Qt::QueuedConnection);
}

void BridgeFleet::sessionDidChange()
{
    const auto changes = std::exchange(m_changes, 0u);
    if (changes & MachineChange)
        Q_EMIT machinesChanged();
    if (changes & PendingChange)
        Q_EMIT pendingRequestsChanged();
    if (changes & ProjectChange)
        Q_EMIT projectsChanged();
    if (changes & ChatChange)
        Q_EMIT chatsChanged();
    if (changes & QueueChange)
        Q_EMIT queueBadgeCountChanged();
    if (changes & StoredFieldChange)
        saveProfiles();
    // The push routes name each bridge by its identity, name and address.
    if (changes & (StoredFieldChange | IdentityChange))
        PushNotifications::shared().attach(this);
}

// ---- Cross-machine lists and counts ----

QString HostedRequest::identity(const ServerRequest &request, const QString &profileID)
{
    const auto params = request.params();
    const auto part = [&params](QStringView key) { return jsonString(params, key).value_or(QString()); };
    return QStringList{profileID, plainText(request.id()), request.thread(), part(u"turnId"), part(u"itemId")}.join(
        QLatin1Char(':'));
}

QList<HostedRequest> BridgeFleet::pendingRequests()
{
    QList<HostedRequest> requests;
    for (const auto &profile : std::as_const(m_profiles)) {
        const auto *client = this->client(profile.id);
        if (!client->connected())
            continue;
        for (const auto &request : client->approvals().pending())
            requests.append({profile.id, request});
    }
    return requests;
}

int BridgeFleet::pendingQuestionCount()
{
    const auto requests = pendingRequests();
    return int(std::count_if(requests.cbegin(), requests.cend(), [](const HostedRequest &hosted) {
        return questionMethods.contains(hosted.request.method());
    }));
}

QList<HostedProject> BridgeFleet::allProjects()
{
    QList<HostedProject> projects;
    for (const auto &profile : std::as_const(m_profiles)) {
        for (const auto &project : client(profile.id)->projects().projects())
            projects.append({project, profile.id});
    }
    std::stable_sort(projects.begin(), projects.end(), [](const HostedProject &a, const HostedProject &b) {
        return localizedStandardLess(a.project.name, b.project.name);
    });
    return projects;
}

int BridgeFleet::connectedMachineCount()
{
    return int(std::count_if(m_profiles.cbegin(), m_profiles.cend(),
                             [this](const BridgeProfile &profile) { return client(profile.id)->connected(); }));
}

int BridgeFleet::queueBadgeCount()
{
    int count = 0;
    for (const auto &profile : std::as_const(m_profiles)) {
        const auto *client = this->client(profile.id);
        count += int(client->queue().outbox().size() + client->projects().outgoingProjectRequests().size());
    }
    return count;
}

QColor BridgeFleet::machineColor(int slot)
{
    static const QColor colors[] = {QColor(0, 122, 255), QColor(255, 59, 48), QColor(52, 199, 89), QColor(255, 149, 0),
                                    QColor(175, 82, 222)};
    return colors[std::clamp(slot, 0, maximumProfiles - 1)];
}

// ---- Navigation requests ----

void BridgeFleet::setBrowserProfile(const QString &profileID)
{
    assignProperty(this, m_browserProfile, profileID, &BridgeFleet::browserProfileChanged);
}

void BridgeFleet::setRequestedSection(std::optional<int> tag)
{
    assignProperty(this, m_requestedSection, tag, &BridgeFleet::requestedSectionChanged);
}

void BridgeFleet::setRequestedChat(std::optional<QString> hostedChatID)
{
    if (m_requestedChat == hostedChatID)
        return;
    m_requestedChat = std::move(hostedChatID);
    Q_EMIT requestedChatChanged();
}

void BridgeFleet::setRequestedProject(std::optional<HostedProject> project)
{
    if (m_requestedProject == project)
        return;
    m_requestedProject = std::move(project);
    Q_EMIT requestedProjectChanged();
}
