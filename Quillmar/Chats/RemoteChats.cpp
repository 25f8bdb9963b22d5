// The client's chat operations: the chat list, opening a chat, its history, new chats and the read
// marks of finished turns.

#include "App/UsageState.h"
#include "BridgeClient/BuildGate.h"
#include "BridgeClient/Remote.h"
#include "BridgeClient/RemoteJson.h"
#include "Chats/ChatsState.h"
#include "Core/Json.h"
#include "Core/ShownText.h"

#include <QJsonArray>
#include <QPointer>

namespace {
// The bridge's sentence for a joined message is shown as it came, up to this length.
constexpr qsizetype turnMessageLimit = 500;
} // namespace

QCoro::Task<void> Remote::loadChats(bool append)
{
    QPointer<Remote> self(this);
    auto &chats = *m_chats;
    QJsonObject params{{QStringLiteral("limit"), 50},
                       {QStringLiteral("sortKey"), QStringLiteral("updated_at")},
                       {QStringLiteral("sourceKinds"), QJsonArray()}};
    if (append && chats.nextCursor())
        params.insert(QStringLiteral("cursor"), *chats.nextCursor());
    const auto reply = co_await rpc(QStringLiteral("thread/list"), params);
    requireAlive(self);
    QList<Chat> page;
    for (const auto &item : objectArray(reply.value(u"data")).value_or(QList<QJsonObject>()))
        page.append(chats.makeChat(item));
    if (append) {
        auto merged = chats.chats();
        QSet<QString> listed;
        for (const auto &chat : std::as_const(merged))
            listed.insert(chat.id);
        for (const auto &chat : std::as_const(page)) {
            if (!listed.contains(chat.id)) {
                listed.insert(chat.id);
                merged.append(chat);
            }
        }
        chats.setChats(merged);
    } else {
        chats.setChats(page);
    }
    chats.setNextCursor(jsonString(reply, u"nextCursor"));
    chats.saveChats();
}

void Remote::selectChat(const Chat &chat)
{
    auto &chats = *m_chats;
    Chat copy = chat;
    copy.title = chats.displayTitle(chat);
    const auto workspace = chats.threadWorkspaces().constFind(chat.id);
    if (workspace != chats.threadWorkspaces().constEnd())
        copy.cwd = *workspace;
    chats.storeSelectedTimeline();
    chats.beginOpening();
    chats.setBusy(false);
    chats.setSelected(copy);
    chats.setSelectedProject(copy.cwd);
    chats.setLoadingHistory(false);
    setError(QString());
    chats.publishTimeline(copy.id);
    markCompletionRead(copy.id);
}

QCoro::Task<void> Remote::loadTurns(QString thread, bool older)
{
    if (!m_connected && !m_connectionWorking)
        co_return;
    QPointer<Remote> self(this);
    auto *chats = m_chats.get();
    const auto isSelected = [chats, &thread] { return chats->selected() && chats->selected()->id == thread; };
    if (isSelected()) {
        chats->storeSelectedTimeline();
        chats->setLoadingHistory(true);
    }
    const auto ticket = chats->timelines().beginLoad(thread);
    const auto finish = [chats, ticket, isSelected] {
        if (chats->timelines().endLoad(ticket) && isSelected())
            chats->setLoadingHistory(false);
    };
    QJsonObject params{{QStringLiteral("threadId"), thread},
                       {QStringLiteral("limit"), 5},
                       {QStringLiteral("sortDirection"), QStringLiteral("desc")},
                       {QStringLiteral("itemsView"), QStringLiteral("summary")}};
    if (older) {
        if (const auto cursor = chats->timelines().snapshot(thread).cursor)
            params.insert(QStringLiteral("cursor"), *cursor);
    }
    QJsonObject reply;
    try {
        reply = co_await rpc(QStringLiteral("thread/turns/list"), params);
    } catch (...) {
        if (self)
            finish();
        throw;
    }
    requireAlive(self);

    QList<Entry> rows;
    std::optional<QString> serverTurn;
    QSet<QString> finished;
    const auto turns = objectArray(reply.value(u"data")).value_or(QList<QJsonObject>());
    for (auto turn = turns.crbegin(); turn != turns.crend(); ++turn) {
        const auto status = turn->value(u"status").toString();
        const auto id = turn->value(u"id").toString();
        if (status == u"inProgress")
            serverTurn = id;
        else if (status == u"completed" || status == u"failed" || status == u"interrupted")
            finished.insert(id);
        for (const auto &item : turn->value(u"items").toArray()) {
            if (!item.isObject())
                continue;
            if (auto entry = chats->makeEntry(item.toObject()))
                rows.append(std::move(*entry));
        }
    }
    if (chats->timelines().applyLoadedPage(ticket, rows, jsonString(reply, u"nextCursor"), older, serverTurn, finished))
        chats->publishTimeline(thread);
    finish();
}

QCoro::Task<void> Remote::reloadAfterTurn(QString thread)
{
    QPointer<Remote> self(this);
    try {
        co_await loadTurns(thread, false);
        co_await requireAlive(self)->refreshUsage();
    } catch (const std::exception &) {
        // The reload is a courtesy: the next events or the next open bring the same rows.
    }
}

void Remote::markCompletionRead(const QString &thread)
{
    if (m_chats->markRead(thread))
        detach(syncCompletionReads());
}

QCoro::Task<void> Remote::syncCompletionReads()
{
    auto *chats = m_chats.get();
    if (!m_connected || chats->readingCompletions() || chats->completionReads().isEmpty() ||
        !bridgeBuildAtLeast(m_bridgeBuild, 29) || !chats->completionReadRetryDue(QDateTime::currentDateTimeUtc()))
        co_return;
    QPointer<Remote> self(this);
    chats->setReadingCompletions(true);
    const auto reads = chats->completionReads();
    for (auto it = reads.constBegin(); it != reads.constEnd(); ++it) {
        QJsonObject reply;
        try {
            const QJsonObject body{{QStringLiteral("threadId"), it.key()}, {QStringLiteral("turnId"), it.value()}};
            reply = co_await request(QStringLiteral("/chats/read"), body, 15.0);
        } catch (const std::exception &) {
            if (!self)
                co_return;
            chats->retryCompletionReadsAfter(QDateTime::currentDateTimeUtc().addSecs(5));
            chats->setReadingCompletions(false);
            co_return;
        }
        requireAlive(self);
        chats->forgetReportedRead(it.key(), it.value());
        chats->applyUnreadCompletions(reply);
    }
    chats->setReadingCompletions(false);
}

QCoro::Task<void> Remote::startThread()
{
    QPointer<Remote> self(this);
    auto *chats = m_chats.get();
    const QString folder = chats->selectedProject();
    chats->storeSelectedTimeline();
    const QJsonObject params{{QStringLiteral("cwd"), folder}};
    const auto reply = co_await rpc(QStringLiteral("thread/start"), params);
    requireAlive(self);
    Chat chat;
    chat.id = reply.value(u"thread").toObject().value(u"id").toString();
    chat.title = QStringLiteral("New chat");
    chat.cwd = folder;
    chat.status = QStringLiteral("idle");
    chat.updatedAt = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    if (!m_bridgeID.isEmpty())
        chat.originBridgeID = m_bridgeID;
    chats->setSelected(chat);
    chats->clearTimeline();
    auto list = chats->chats();
    list.prepend(chat);
    chats->setChats(list);
}

QCoro::Task<TurnStart> Remote::startTurn(QString thread, QString text)
{
    QPointer<Remote> self(this);
    auto *chats = m_chats.get();
    const auto runningBefore = chats->timelines().turn(thread);
    const auto revisionBefore = chats->timelines().turnRevision(thread);
    const QJsonObject params{
        {QStringLiteral("threadId"), thread},
        {QStringLiteral("input"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}}};
    const auto reply = co_await rpc(QStringLiteral("turn/start"), params);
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
    if (!start.turn.isEmpty() && chats->timelines().turnRevision(thread) == revisionBefore)
        chats->setActiveTurn(thread, start.turn);
    co_return start;
}
