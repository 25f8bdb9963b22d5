#include "Fleet/BridgeFleet.h"

#include "BridgeClient/Remote.h"

// Placeholder until the fleet is built: one profile, this computer's, and no cross-machine lists.

QString HostedRequest::identity(const QJsonObject &request, const QString &profileID)
{
    Q_UNUSED(request);
    return profileID;
}

BridgeFleet::BridgeFleet(QObject *parent) : QObject(parent)
{
    m_profiles.append({QStringLiteral("pairing"), QString(), QStringLiteral("http://127.0.0.1:19876"), 0});
}

BridgeFleet::~BridgeFleet() = default;

Remote *BridgeFleet::session(const QString &profileID)
{
    const auto id = m_sessions.contains(profileID) ? profileID : m_profiles.first().id;
    auto *&client = m_sessions[id];
    if (!client)
        client = new Remote(id, this);
    return client;
}

BridgeProfile BridgeFleet::profile(const QString &profileID)
{
    for (const auto &profile : m_profiles) {
        if (profile.id == profileID)
            return profile;
    }
    return m_profiles.first();
}

void BridgeFleet::addProfile() {}
void BridgeFleet::removeProfile(const QString &) {}
void BridgeFleet::start() {}
void BridgeFleet::reconnectAll() {}
void BridgeFleet::saveProfiles() {}
QList<HostedRequest> BridgeFleet::pendingRequests() { return {}; }
int BridgeFleet::pendingQuestionCount() { return 0; }
int BridgeFleet::connectedMachineCount() { return 0; }
int BridgeFleet::queueBadgeCount() { return 0; }

QColor BridgeFleet::machineColor(int slot)
{
    static const QColor colors[] = {QColor(0, 122, 255), QColor(255, 59, 48), QColor(52, 199, 89),
                                    QColor(255, 149, 0), QColor(175, 82, 222)};
    return colors[std::clamp(slot, 0, 4)];
}

void BridgeFleet::setBrowserProfile(const QString &profileID)
{
    if (m_browserProfile == profileID)
        return;
    m_browserProfile = profileID;
    Q_EMIT browserProfileChanged();
    Q_EMIT changed();
}

void BridgeFleet::setRequestedSection(std::optional<int> tag)
{
    if (m_requestedSection == tag)
        return;
    m_requestedSection = tag;
    Q_EMIT requestedSectionChanged();
    Q_EMIT changed();
}

void BridgeFleet::setRequestedChat(std::optional<QString> hostedChatID)
{
    if (m_requestedChat == hostedChatID)
        return;
    m_requestedChat = std::move(hostedChatID);
    Q_EMIT requestedChatChanged();
    Q_EMIT changed();
}
