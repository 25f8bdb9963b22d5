// Temporary stand-ins for what the state side of the client defines (event dispatch, snapshots,
// identity change, library load, project load, gap recovery), so that the connection side builds
// and runs on its own. The merge with the state side deletes this file.

#include "BridgeClient/Remote.h"
#include "Platform/UserDefaults.h"

void Remote::dispatchEvent(const QJsonObject &) {}

void Remote::applySnapshot(const QJsonObject &) {}

void Remote::applyBridgeIdentity(const QString &bridgeID)
{
    if (bridgeID.isEmpty())
        return;
    update(m_bridgeID, bridgeID, &Remote::bridgeIDChanged);
    UserDefaults::standard().setString(QStringLiteral("bridge-id-") + m_profileID, bridgeID);
}

void Remote::startLibraryLoad() {}

QCoro::Task<void> Remote::loadProjects()
{
    QPointer<Remote> self(this);
    co_await request(QStringLiteral("/projects"));
    requireAlive(self)->m_lastProjectRefresh = QDateTime::currentDateTimeUtc();
}

QCoro::Task<void> Remote::recoverFromGap()
{
    co_await request(QStringLiteral("/chat-approvals"));
}
