// The chat operations: the chat list, opening a chat, its history, new chats, renaming, removing and
// restoring chats, stopping a turn, handing a chat to the desktop application, the read marks of
// finished turns, project chats, working folders and photo attachments.

#include "Approvals/ApprovalsState.h"
#include "BridgeClient/BridgeLink.h"
#include "BridgeClient/BridgeReply.h"
#include "BridgeClient/BridgeURLRequest.h"
#include "BridgeClient/BuildGate.h"
#include "BridgeClient/RemoteJson.h"
#include "Chats/ChatsState.h"
#include "Chats/TimelineItems.h"
#include "Core/Clock.h"
#include "Core/Json.h"
#include "Core/QuillmarError.h"
#include "Core/ShownText.h"
#include "Queue/QueueState.h"
#include "Usage/UsageState.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QPointer>
#include <QUrl>
#include <algorithm>

namespace {
// The bridge's sentence for a joined message is shown as it came, up to this length.
constexpr qsizetype turnMessageLimit = 500;
constexpr qint64 photoLimit = 1048576;

// A chat or project of another bridge cannot be changed through this one once both identities are known.
bool failsOriginCheck(const std::optional<QString> &origin, const QString &bridgeID)
{
    return origin && !origin->isEmpty() && !bridgeID.isEmpty() && *origin != bridgeID;
}

QString queryComponent(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}
} // namespace

QCoro::Task<void> ChatsState::loadChats(bool append)
{
    QPointer<ChatsState> self(this);
    QJsonObject params{{QStringLiteral("limit"), 50},
                       {QStringLiteral("sortKey"), QStringLiteral("updated_at")},
                       {QStringLiteral("sourceKinds"), QJsonArray()}};
    if (append && nextCursor())
        params.insert(QStringLiteral("cursor"), *nextCursor());
    const auto reply = co_await m_link.rpc(QStringLiteral("thread/list"), params);
    requireAlive(self);
    QList<Chat> page;
    for (const auto &item : requireObjects(reply, u"data", QStringLiteral("chat list")))
        page.append(makeChat(item));
    if (append) {
        auto merged = chats();
        QSet<QString> listed;
        for (const auto &chat : std::as_const(merged))
            listed.insert(chat.id);
        for (const auto &chat : std::as_const(page)) {
            if (!listed.contains(chat.id)) {
                listed.insert(chat.id);
                merged.append(chat);
            }
        }
        setChats(merged);
    } else {
        setChats(page);
    }
    setNextCursor(jsonString(reply, u"nextCursor"));
    saveChats();
}

void ChatsState::selectChat(const Chat &chat)
{
    Chat copy = chat;
    copy.title = displayTitle(chat);
    const auto workspace = threadWorkspaces().constFind(chat.id);
    if (workspace != threadWorkspaces().constEnd())
        copy.cwd = *workspace;
    storeSelectedTimeline();
    beginOpening();
    setBusy(false);
    setSelected(copy);
    setSelectedProject(copy.cwd);
    setLoadingHistory(false);
    m_link.setError(QString());
    publishTimeline(copy.id);
    markCompletionRead(copy.id);
}

QCoro::Task<void> ChatsState::openChat(Chat chat)
{
    selectChat(chat);
    if (!m_link.connected())
        co_return;
    QPointer<ChatsState> self(this);
    const auto opened = opening();
    setBusy(true);
    // A chat selected meanwhile owns `busy`: this page is still merged into its own chat's rows.
    const auto settle = [&] {
        if (self && self->opening() == opened)
            self->setBusy(false);
    };
    try {
        co_await loadTurns(chat.id, false);
    } catch (...) {
        settle();
        throw;
    }
    settle();
}

QCoro::Task<void> ChatsState::loadTurns(QString thread, bool older)
{
    if (!m_link.connected() && !m_link.connectionWorking())
        co_return;
    QPointer<ChatsState> self(this);
    const auto isSelected = [this, &thread] { return selected() && selected()->id == thread; };
    if (isSelected()) {
        storeSelectedTimeline();
        setLoadingHistory(true);
    }
    const auto ticket = timelines().beginLoad(thread);
    const auto finish = [this, ticket, isSelected] {
        if (timelines().endLoad(ticket) && isSelected())
            setLoadingHistory(false);
    };
    QJsonObject params{{QStringLiteral("threadId"), thread},
                       {QStringLiteral("limit"), 5},
                       {QStringLiteral("sortDirection"), QStringLiteral("desc")},
                       {QStringLiteral("itemsView"), QStringLiteral("summary")}};
    if (older) {
        if (const auto cursor = timelines().snapshot(thread).cursor)
            params.insert(QStringLiteral("cursor"), *cursor);
    }
    TurnsPage page;
    std::optional<QString> running;
    try {
        // Read straight from the reply's text: a page of thousands of turns is never built as a document.
        const auto text = co_await m_link.rpcText(QStringLiteral("thread/turns/list"), params);
        requireAlive(self);
        running = timelines().turn(thread);
        page = readTurnsPage(text, running);
    } catch (...) {
        if (self)
            finish();
        throw;
    }
    // The page only decides whether the turn running now has finished; no other id is kept.
    QSet<QString> finished;
    if (page.runningEnded)
        finished.insert(*running);
    if (timelines().applyLoadedPage(ticket, std::move(page.rows), page.nextCursor, older, page.inProgressTurn,
                                    finished))
        publishTimeline(thread);
    finish();
}

QCoro::Task<void> ChatsState::reloadAfterTurn(QString thread)
{
    QPointer<ChatsState> self(this);
    try {
        co_await loadTurns(thread, false);
        co_await requireAlive(self)->m_usage.refreshUsage();
    } catch (const std::exception &) {
        // The reload is a courtesy: the next events or the next open bring the same rows.
    }
}

void ChatsState::markCompletionRead(const QString &thread)
{
    if (markRead(thread))
        detach(syncCompletionReads());
}

QCoro::Task<void> ChatsState::syncCompletionReads()
{
    if (!m_link.connected() || readingCompletions() || completionReads().isEmpty() ||
        !bridgeBuildAtLeast(m_link.bridgeBuild(), 29) || !completionReadRetryDue())
        co_return;
    QPointer<ChatsState> self(this);
    setReadingCompletions(true);
    const auto reads = completionReads();
    for (auto it = reads.constBegin(); it != reads.constEnd(); ++it) {
        QJsonObject reply;
        try {
            const QJsonObject body{{QStringLiteral("threadId"), it.key()}, {QStringLiteral("turnId"), it.value()}};
            reply = co_await m_link.request(QStringLiteral("/chats/read"), body, 15.0);
        } catch (const std::exception &) {
            if (!self)
                co_return;
            holdBackCompletionReads();
            setReadingCompletions(false);
            co_return;
        }
        requireAlive(self);
        forgetReportedRead(it.key(), it.value());
        applyUnreadCompletions(reply);
    }
    setReadingCompletions(false);
}

QCoro::Task<void> ChatsState::startThread()
{
    QPointer<ChatsState> self(this);
    const QString folder = selectedProject();
    storeSelectedTimeline();
    const QJsonObject params{{QStringLiteral("cwd"), folder}};
    const auto reply = co_await m_link.rpc(QStringLiteral("thread/start"), params);
    requireAlive(self);
    Chat chat;
    chat.id = reply.value(u"thread").toObject().value(u"id").toString();
    chat.title = QStringLiteral("New chat");
    chat.cwd = folder;
    chat.status = QStringLiteral("idle");
    chat.updatedAt = double(m_clock.now().toMSecsSinceEpoch()) / 1000.0;
    if (!m_link.bridgeID().isEmpty())
        chat.originBridgeID = m_link.bridgeID();
    setSelected(chat);
    clearTimeline();
    auto list = chats();
    list.prepend(chat);
    setChats(list);
}

QCoro::Task<void> ChatsState::updateChatPreference(Chat chat, QString action, QString name)
{
    if (failsOriginCheck(chat.originBridgeID, m_link.bridgeID()))
        throw bridgeError(QStringLiteral("Reconnect this chat\u2019s original computer first."));
    QPointer<ChatsState> self(this);
    const QJsonObject body{
        {QStringLiteral("threadId"), chat.id}, {QStringLiteral("action"), action}, {QStringLiteral("name"), name}};
    const auto reply = co_await m_link.request(QStringLiteral("/chats/preferences"), body);
    requireAlive(self);
    // The reply carries the bridge's whole titles and hidden chats; a broken one must not read as none.
    requireStringMap(reply, u"chatTitles", QStringLiteral("chat titles"));
    requireStrings(reply, u"hiddenChats", QStringLiteral("list of removed chats"));
    applyChatPreferences(reply);
}

QCoro::Task<void> ChatsState::interruptTurn()
{
    if (!m_selected || m_activeTurn.isEmpty())
        co_return;
    const QJsonObject params{{QStringLiteral("threadId"), m_selected->id}, {QStringLiteral("turnId"), m_activeTurn}};
    co_await m_link.rpc(QStringLiteral("turn/interrupt"), params);
}

QCoro::Task<void> ChatsState::handOffChat(Chat chat, bool release)
{
    QPointer<ChatsState> self(this);
    const QJsonObject body{{QStringLiteral("threadId"), chat.id},
                           {QStringLiteral("action"), release ? QStringLiteral("release") : QStringLiteral("reclaim")}};
    const auto reply = co_await m_link.request(QStringLiteral("/chats/handoff"), body, 30.0);
    requireAlive(self);
    // A broken map fails the hand-off before anything of the reply is applied.
    if (reply.contains(u"releasedChats"))
        setReleasedChats(requireStringMap(reply, u"releasedChats", QStringLiteral("list of handed-over chats")));
    // A bridge without a shared queue sends none; that is no broken queue.
    if (reply.contains(u"queue"))
        m_queue.applyQueueSnapshot(reply, {});
}

QCoro::Task<TurnStart> ChatsState::startTurn(QString thread, QString text)
{
    QPointer<ChatsState> self(this);
    const auto runningBefore = timelines().turn(thread);
    const auto revisionBefore = timelines().turnRevision(thread);
    const QJsonObject params{
        {QStringLiteral("threadId"), thread},
        {QStringLiteral("input"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}}};
    const auto reply = co_await m_link.rpc(QStringLiteral("turn/start"), params);
    requireAlive(self);

    TurnStart start;
    start.turn = jsonObject(reply, u"turn").value_or(QJsonObject()).value(u"id").toString();
    // An older bridge does not say so, but answers with the id of the turn that was already running.
    start.joinedRunningTurn = jsonBool(reply, u"joinedRunningTurn") == true ||
                              (!start.turn.isEmpty() && runningBefore && *runningBefore == start.turn);
    if (start.joinedRunningTurn) {
        const auto message = jsonString(reply, u"message").value_or(QString());
        start.message = message.trimmed().isEmpty()
                            ? QStringLiteral("Your message was added to the turn that is already running.")
                            : cappedText(message, turnMessageLimit);
    }
    // The chat's events, applied while the reply was on its way, know better than the reply: the turn may
    // already have ended.
    if (!start.turn.isEmpty() && timelines().turnRevision(thread) == revisionBefore)
        setActiveTurn(thread, start.turn);
    co_return start;
}

QCoro::Task<void> ChatsState::createChat(Project project)
{
    if (failsOriginCheck(project.originBridgeID, m_link.bridgeID()))
        throw bridgeError(QStringLiteral("Reconnect this project\u2019s original computer before creating its chat."));
    setSelectedProject(project.path);
    co_await startThread();
}

QCoro::Task<ProjectThreadsPage> ChatsState::loadProjectThreads(Project project, std::optional<QString> cursor)
{
    if (failsOriginCheck(project.originBridgeID, m_link.bridgeID()))
        throw bridgeError(QStringLiteral("Reconnect this project\u2019s original bridge to load its chats."));

    if (m_link.connected()) {
        QPointer<ChatsState> self(this);
        QString path = QStringLiteral("/project-threads?project=") + queryComponent(project.id);
        if (cursor)
            path += QStringLiteral("&cursor=") + queryComponent(*cursor);
        const auto reply = co_await m_link.request(path);
        requireAlive(self);
        ProjectThreadsPage page;
        for (const auto &item : objectArray(reply.value(u"data")).value_or(QList<QJsonObject>()))
            page.chats.append(makeProjectThreadChat(item, project.originBridgeID));
        page.nextCursor = jsonString(reply, u"nextCursor");
        co_return page;
    }

    const QString folder = QDir::cleanPath(project.path);
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    ProjectThreadsPage page;
    for (const auto &chat : std::as_const(m_chats)) {
        const auto workspace = m_threadWorkspaces.constFind(chat.id);
        const QString chatFolder = QDir::cleanPath(workspace != m_threadWorkspaces.constEnd() ? *workspace : chat.cwd);
        if (chatFolder == folder || chatFolder.startsWith(prefix))
            page.chats.append(chat);
    }
    co_return page;
}

QCoro::Task<QList<WorkspaceOption>> ChatsState::loadWorkspaces()
{
    QPointer<ChatsState> self(this);
    const auto reply = co_await m_link.request(QStringLiteral("/workspaces"), std::nullopt, 15.0);
    requireAlive(self);
    const auto workspaces = requireObjects(reply, u"workspaces", QStringLiteral("list of working folders"));
    applyWorkspaces(reply);
    QList<WorkspaceOption> options;
    for (const auto &item : workspaces) {
        options.append(WorkspaceOption{jsonString(item, u"name").value_or(QString()),
                                       jsonString(item, u"path").value_or(QString()),
                                       jsonString(item, u"group").value_or(QString())});
    }
    co_return options;
}

QCoro::Task<void> ChatsState::setThreadWorkspace(Chat chat, QString path, qint64 revision)
{
    QPointer<ChatsState> self(this);
    const QJsonObject body{{QStringLiteral("threadId"), chat.id},
                           {QStringLiteral("workspace"), path},
                           {QStringLiteral("revision"), revision}};
    const auto reply = co_await m_link.request(QStringLiteral("/workspaces/thread"), body, 15.0);
    requireAlive(self)->applyWorkspaces(reply);
    co_await m_queue.syncQueue(true);
}

QCoro::Task<void> ChatsState::recoverFromGap()
{
    QPointer<ChatsState> self(this);
    try {
        co_await m_approvals.loadChatApprovals();
    } catch (const std::exception &) {
    }
    const auto &selected = requireAlive(self)->m_selected;
    if (!selected)
        co_return;
    try {
        co_await loadTurns(selected->id, false);
    } catch (const std::exception &) {
    }
}

QCoro::Task<QByteArray> ChatsState::loadPhoto(QString id)
{
    if (!ChatAttachment::isValidID(id))
        throw bridgeError(QStringLiteral("Photo unavailable"));
    BridgeReply reply;
    try {
        reply = co_await m_link.fetchAttachment(QStringLiteral("/attachments/") + pathSegment(id), photoLimit);
    } catch (const RequestFailed &failed) {
        // A photo larger than any the bridge may send is no photo; it was cut off, not read into memory.
        if (failed.failure().kind != RequestFailure::Kind::TooLarge)
            throw;
        throw bridgeError(QStringLiteral("Photo unavailable"));
    }
    if (reply.status != 200 || reply.body.size() > photoLimit)
        throw bridgeError(QStringLiteral("Photo unavailable"));
    // Checked in memory, so that bytes which are not the photo asked for are never stored.
    if (hexString(QCryptographicHash::hash(reply.body, QCryptographicHash::Sha256)) != id)
        throw bridgeError(QStringLiteral("Photo contents could not be verified"));
    ChatAttachment::storePhoto(reply.body);
    co_return reply.body;
}
