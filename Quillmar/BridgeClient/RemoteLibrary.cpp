// Bridge identity change and the library load that follows each handshake.

#include "Approvals/ApprovalsState.h"
#include "BridgeClient/Remote.h"
#include "BridgeClient/RemoteJson.h"
#include "BridgeClient/RemoteKeys.h"
#include "Chats/ChatsState.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Core/ShownText.h"
#include "Platform/UserDefaults.h"
#include "Projects/ProjectsState.h"
#include "Queue/QueueState.h"

#include <QPointer>

namespace {
// The name a bridge gives itself is shown in every list of machines.
constexpr qsizetype machineNameLimit = 100;
} // namespace

void Remote::applyBridgeIdentity(const QString &bridgeID)
{
    if (bridgeID.isEmpty())
        return;
    if (!m_bridgeID.isEmpty() && m_bridgeID != bridgeID) {
        m_queue->resetForNewBridge();
        m_chats->resetForNewBridge();
        m_approvals->resetForNewBridge();
        m_projects->resetForNewBridge();
        // The old bridge's event position means nothing to the new one: the next handshake
        // starts the stream at the new bridge's current position.
        m_cursor = 0;
        m_hasHandshake = false;
    }
    assignProperty(this, m_bridgeID, bridgeID, &Remote::bridgeIDChanged);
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
    const auto selectedThread = [self]() -> std::optional<QString> {
        const auto &selected = requireAlive(self)->m_chats->selected();
        return selected ? std::optional(selected->id) : std::nullopt;
    };

    if (const auto thread = selectedThread())
        co_await attempt(loadTurns(*thread, false));
    requireAlive(self);

    token.checkCancellation();
    try {
        const auto settings = co_await request(QStringLiteral("/settings"));
        requireAlive(self);
        token.checkCancellation();
        setMachineName(cappedText(jsonString(settings, u"name").value_or(QString()), machineNameLimit));
        setCloseCodexWhenIdle(jsonBool(settings, u"closeCodexWhenIdle").value_or(true));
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
    if (const auto thread = selectedThread())
        co_await attempt(loadTurns(*thread, false));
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
    m_projects->applyProjects(jsonObjects(reply, u"projects"));
    m_projects->setLastProjectRefresh(QDateTime::currentDateTimeUtc());
}

QCoro::Task<void> Remote::loadChatApprovals()
{
    QPointer<Remote> self(this);
    const auto reply = co_await request(QStringLiteral("/chat-approvals"));
    requireAlive(self);
    m_approvals->setApprovedChats(stringSet(stringArray(reply.value(u"threads")).value_or(QStringList())));
}

QCoro::Task<void> Remote::loadApplicationApprovals()
{
    QPointer<Remote> self(this);
    const auto reply = co_await request(QStringLiteral("/application-approvals"), std::nullopt, 10.0);
    requireAlive(self);
    QSet<QString> approved;
    for (const auto &application : reply.value(u"applications").toArray()) {
        const auto object = application.toObject();
        if (jsonBool(object, u"enabled") == true)
            approved.insert(jsonString(object, u"id").value_or(QString()));
    }
    m_approvals->setApprovedApplications(approved);
}

QCoro::Task<void> Remote::recoverFromGap()
{
    QPointer<Remote> self(this);
    try {
        co_await loadChatApprovals();
    } catch (const std::exception &) {
    }
    const auto &selected = requireAlive(self)->m_chats->selected();
    if (!selected)
        co_return;
    try {
        co_await loadTurns(selected->id, false);
    } catch (const std::exception &) {
    }
}
