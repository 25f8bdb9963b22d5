// Bridge identity change and the library load that follows each handshake.

#include "BridgeClient/Remote.h"
#include "BridgeClient/RemoteJson.h"
#include "BridgeClient/RemoteKeys.h"
#include "Core/Json.h"
#include "Platform/UserDefaults.h"

#include <QPointer>

namespace {
// The per-profile keys that describe the old bridge and go with it, in this order.
const QLatin1StringView identityScopedKeys[] = {RemoteKeys::completions, RemoteKeys::completionReads,
                                                RemoteKeys::threadWorkspaces, RemoteKeys::chatTitles,
                                                RemoteKeys::hiddenChats};

QSet<QString> toSet(const QStringList &list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}
} // namespace

void Remote::applyBridgeIdentity(const QString &bridgeID)
{
    if (bridgeID.isEmpty())
        return;
    if (!m_bridgeID.isEmpty() && m_bridgeID != bridgeID) {
        m_queueCursor = QueueSnapshotCursor();
        m_completionRevision = -1;
        m_completionReads.clear();
        update(m_unreadCompletions, {}, &Remote::unreadCompletionsChanged);
        setPending({});
        update(m_projects, {}, &Remote::projectsChanged);
        setChats({});
        update(m_selected, std::optional<Chat>(), &Remote::selectedChanged);
        update(m_entries, TimelineView(), &Remote::entriesChanged);
        update(m_runningChatIDs, {}, &Remote::runningChatIDsChanged);
        update(m_activeTurn, QString(), &Remote::activeTurnChanged);
        m_opening = QUuid::createUuid();
        m_appliedPayloads = AppliedPayloads();
        update(m_workspaceRevisions, {}, &Remote::workspaceRevisionsChanged);
        update(m_threadWorkspaces, {}, &Remote::threadWorkspacesChanged);
        update(m_pendingWorkspaces, {}, &Remote::pendingWorkspacesChanged);
        update(m_chatTitles, {}, &Remote::chatTitlesChanged);
        update(m_hiddenChats, {}, &Remote::hiddenChatsChanged);
        update(m_approvedChats, {}, &Remote::approvedChatsChanged);
        update(m_approvedApplications, {}, &Remote::approvedApplicationsChanged);
        update(m_releasedChats, {}, &Remote::releasedChatsChanged);
        setOutgoingProjectRequests({});
        // The old bridge's event position means nothing to the new one: the next handshake
        // starts the stream at the new bridge's current position.
        m_cursor = 0;
        m_hasHandshake = false;
        auto &defaults = UserDefaults::standard();
        for (const auto prefix : identityScopedKeys)
            defaults.remove(profileKey(prefix));
    }
    update(m_bridgeID, bridgeID, &Remote::bridgeIDChanged);
    UserDefaults::standard().setString(profileKey(RemoteKeys::bridgeID), bridgeID);
}

void Remote::startLibraryLoad()
{
    m_libraryLoader.cancel();
    m_libraryLoader = TaskHandle::start([self = QPointer<Remote>(this)](CancellationToken token) -> QCoro::Task<void> {
        return requireAlive(self)->loadLibrary(token);
    });
}

QCoro::Task<void> Remote::loadLibrary(CancellationToken token)
{
    QPointer<Remote> self(this);
    // Every step may fail on its own; the load goes on with the next one.
    const auto attempt = [](QCoro::Task<void> step) -> QCoro::Task<void> {
        try {
            co_await std::move(step);
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &) {
        }
    };

    if (m_selected)
        co_await attempt(loadTurns(m_selected->id, false));
    requireAlive(self);

    token.checkCancellation();
    try {
        const auto settings = co_await request(QStringLiteral("/settings"));
        requireAlive(self);
        token.checkCancellation();
        update(m_machineName, jsonString(settings, QStringLiteral("name")).value_or(QString()),
               &Remote::machineNameChanged);
        update(m_closeCodexWhenIdle, jsonBool(settings, QStringLiteral("closeCodexWhenIdle")).value_or(true),
               &Remote::closeCodexWhenIdleChanged);
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &) {
    }
    requireAlive(self);

    token.checkCancellation();
    co_await attempt(loadProjects(token));
    requireAlive(self);

    token.checkCancellation();
    co_await attempt(loadChats(false));
    requireAlive(self);

    token.checkCancellation();
    co_await attempt(loadChatApprovals());
    requireAlive(self);
    co_await attempt(loadApplicationApprovals());
    requireAlive(self);

    token.checkCancellation();
    co_await attempt(refreshUsage());
    requireAlive(self);

    token.checkCancellation();
    if (m_selected)
        co_await attempt(loadTurns(m_selected->id, false));
}

QCoro::Task<void> Remote::loadProjects()
{
    return loadProjects(CancellationToken());
}

QCoro::Task<void> Remote::loadProjects(CancellationToken token)
{
    QPointer<Remote> self(this);
    const auto reply = co_await request(QStringLiteral("/projects"));
    requireAlive(self);
    token.checkCancellation();
    applyProjects(jsonObjects(reply, QStringLiteral("projects")));
    m_lastProjectRefresh = QDateTime::currentDateTimeUtc();
}

QCoro::Task<void> Remote::loadChatApprovals()
{
    QPointer<Remote> self(this);
    const auto reply = co_await request(QStringLiteral("/chat-approvals"));
    requireAlive(self);
    update(m_approvedChats, toSet(stringArray(reply.value(QStringLiteral("threads"))).value_or(QStringList())),
           &Remote::approvedChatsChanged);
}

QCoro::Task<void> Remote::loadApplicationApprovals()
{
    QPointer<Remote> self(this);
    const auto reply = co_await request(QStringLiteral("/application-approvals"), std::nullopt, 10.0);
    requireAlive(self);
    QSet<QString> approved;
    for (const auto &application : reply.value(QStringLiteral("applications")).toArray()) {
        const auto object = application.toObject();
        if (jsonBool(object, QStringLiteral("enabled")) == true)
            approved.insert(jsonString(object, QStringLiteral("id")).value_or(QString()));
    }
    update(m_approvedApplications, approved, &Remote::approvedApplicationsChanged);
}

QCoro::Task<void> Remote::recoverFromGap()
{
    QPointer<Remote> self(this);
    try {
        co_await loadChatApprovals();
    } catch (const std::exception &) {
    }
    if (!requireAlive(self)->m_selected)
        co_return;
    try {
        co_await loadTurns(m_selected->id, false);
    } catch (const std::exception &) {
    }
}
