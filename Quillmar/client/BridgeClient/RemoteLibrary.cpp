// Bridge identity change and the library load that follows each handshake.

#include "BridgeClient/BridgeParts.h"
#include "BridgeClient/Remote.h"
#include "BridgeClient/RemoteKeys.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Core/ShownText.h"
#include "Platform/UserDefaults.h"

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
        m_parts->resetForNewBridge();
        // The old bridge's event position means nothing to the new one: the next handshake
        // starts the stream at the new bridge's current position.
        m_cursor = 0;
        m_hasHandshake = false;
    }
    assignProperty(this, m_bridgeID, bridgeID, &Remote::bridgeIDChanged);
    UserDefaults::standard().setString(profileKey(RemoteKeys::bridgeID), bridgeID);
}

void Remote::applyHealth(const QJsonObject &health)
{
    const auto identity = jsonString(health, u"bridgeID").value_or(QString());
    if (validateBridgeIdentity)
        validateBridgeIdentity(identity);
    setBridgeBuild(jsonString(health, u"build").value_or(QString()));
    applyBridgeIdentity(identity);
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
    auto &parts = *m_parts;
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
        const auto &selected = requireAlive(self)->chats().selected();
        return selected ? std::optional(selected->id) : std::nullopt;
    };

    if (const auto thread = selectedThread())
        co_await attempt(parts.chats.loadTurns(*thread, false));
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
    co_await attempt(parts.projects.loadProjects(token));
    requireAlive(self);

    token.checkCancellation();
    co_await attempt(parts.chats.loadChats(false));
    requireAlive(self);

    token.checkCancellation();
    co_await attempt(parts.approvals.loadChatApprovals());
    requireAlive(self);
    co_await attempt(parts.approvals.loadApplicationApprovals());
    requireAlive(self);

    token.checkCancellation();
    co_await attempt(parts.usage.refreshUsage());
    requireAlive(self);

    token.checkCancellation();
    if (const auto thread = selectedThread())
        co_await attempt(parts.chats.loadTurns(*thread, false));
}
