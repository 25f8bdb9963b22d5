#include "Chats/ChatsState.h"

#include "BridgeClient/BridgeLink.h"
#include "BridgeClient/RemoteJson.h"
#include "BridgeClient/RemoteKeys.h"
#include "Chats/TimelineItems.h"
#include "Core/Clock.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Core/ShownText.h"
#include "Notifications/ApprovalNotifications.h"
#include "Platform/UserDefaults.h"

#include <QJsonArray>
#include <cmath>

namespace {
const QString activityRole = QStringLiteral("ACTIVITY");

// After a failed read mark, the next pass waits this long.
constexpr std::chrono::milliseconds completionReadBackOff{5000};

// The activity map of a busy bridge is large and changes with every turn; it is written at most
// this often, and when the client goes away.
constexpr std::chrono::milliseconds chatActivitySaveDelay{1000};

QString newEntryID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

double nowInSeconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QHash<QString, QString> storedStringMap(const QString &key)
{
    const auto dictionary = UserDefaults::standard().dictionary(key);
    return dictionary ? stringMap(*dictionary).value_or(QHash<QString, QString>()) : QHash<QString, QString>();
}

// Titles come from bridges and are stored with the chats: long enough for any real title, short
// enough that a hostile one costs nothing.
constexpr qsizetype titleLimit = 200;

// A chat's own name, else the start of its first message.
QString chatTitle(const QString &name, const QString &preview)
{
    return !name.isEmpty() ? cappedText(name, titleLimit) : leadingCharacters(preview, 100);
}

QHash<QString, QString> cappedTitles(QHash<QString, QString> titles)
{
    for (auto &title : titles)
        title = cappedText(title, titleLimit);
    return titles;
}

// The per-profile keys that describe the old bridge and go with it, in this order.
const QLatin1StringView identityScopedKeys[] = {RemoteKeys::completions, RemoteKeys::completionReads,
                                                RemoteKeys::threadWorkspaces, RemoteKeys::chatTitles,
                                                RemoteKeys::hiddenChats};
} // namespace

ChatsState::ChatsState(BridgeLink &link, QueueState &queue, ApprovalsState &approvals, UsageState &usage, Clock &clock)
    : m_link(link), m_queue(queue), m_approvals(approvals), m_usage(usage), m_clock(clock)
{
    registerHandlers();
    restore();
}

ChatsState::~ChatsState()
{
    if (m_chatActivitySave.isFinished())
        return;
    m_chatActivitySave.cancel();
    saveChatActivity();
}

QString ChatsState::key(QLatin1StringView prefix) const
{
    return m_link.profileKey(prefix);
}

// ---- Events and snapshots ----

void ChatsState::onThreadEvent(const QString &method, std::function<void(const BridgeEvent &)> handler)
{
    m_link.onEvent(method, EventStage::Apply, [this, handler = std::move(handler)](const BridgeEvent &event) {
        if (event.thread.isEmpty())
            return;
        handler(event);
        publishTimeline(event.thread);
    });
}

void ChatsState::registerHandlers()
{
    const auto recordActivity = [this](const BridgeEvent &event) {
        recordChatActivity(event.thread, event.at.value_or(nowInSeconds()));
    };
    onThreadEvent(QStringLiteral("turn/started"), [this, recordActivity](const BridgeEvent &event) {
        recordActivity(event);
        setActiveTurn(event.thread, event.params.value(u"turn").toObject().value(u"id").toString());
    });
    onThreadEvent(QStringLiteral("turn/completed"),
                  [this](const BridgeEvent &event) { setActiveTurn(event.thread, std::nullopt); });
    for (const auto &method : {QStringLiteral("item/started"), QStringLiteral("item/completed")}) {
        onThreadEvent(method, [this, recordActivity](const BridgeEvent &event) {
            const auto item = event.params.value(u"item").toObject();
            const auto type = item.value(u"type").toString();
            if (type == u"userMessage" || type == u"agentMessage")
                recordActivity(event);
            if (const auto entry = makeEntry(item))
                m_timelines.upsert(*entry, event.thread);
        });
    }
    onThreadEvent(QStringLiteral("item/agentMessage/delta"), [this](const BridgeEvent &event) {
        m_timelines.appendText(event.thread, event.params.value(u"itemId").toString(), QStringLiteral("CODEX"),
                               event.params.value(u"delta").toString());
    });
    onThreadEvent(QStringLiteral("item/commandExecution/outputDelta"), [this](const BridgeEvent &event) {
        m_timelines.appendText(event.thread, event.params.value(u"itemId").toString(), QStringLiteral("COMMAND"),
                               event.params.value(u"delta").toString());
    });
    onThreadEvent(QStringLiteral("error"), [this](const BridgeEvent &event) {
        if (m_selected && m_selected->id == event.thread)
            m_link.setError(prettyJson(event.params));
    });
    onThreadEvent(QStringLiteral("bridge/applicationApproval/used"), [this](const BridgeEvent &event) {
        m_timelines.upsert(Entry{newEntryID(),
                                 activityRole,
                                 QStringLiteral("Automatically approved Jump Desktop using this computer\u2019s "
                                                "saved application rule."),
                                 {},
                                 {}},
                           event.thread);
    });
    onThreadEvent(QStringLiteral("bridge/desktopClose/automatic"), [this](const BridgeEvent &event) {
        const QString text = QStringLiteral("Closing idle ChatGPT/Codex on ") + m_link.machineName() +
                             QStringLiteral(" to release this chat\u2019s writer. Always approve for this chat is "
                                            "enabled. Quit popups still need confirmation.");
        const QString id = event.params.value(u"id").toString();
        ApprovalNotifications::shared().noticeAutomaticClose(id, text);
        m_timelines.upsert(Entry{id, activityRole, text, {}, {}}, event.thread);
    });
    onThreadEvent(QStringLiteral("bridge/chatApproval/used"), [this](const BridgeEvent &event) {
        const QString phrase = event.params.value(u"kind").toString().contains(QLatin1String("fileChange"))
                                   ? QStringLiteral("file changes")
                                   : QStringLiteral("a command");
        m_timelines.upsert(Entry{newEntryID(),
                                 activityRole,
                                 QStringLiteral("Automatically approved ") + phrase +
                                     QStringLiteral(" using Always approve for this chat."),
                                 {},
                                 {}},
                           event.thread);
    });
    // Follow-ups of a finished turn read the chat as its own handler left it.
    m_link.onEvent(QStringLiteral("turn/completed"), EventStage::React, [this](const BridgeEvent &event) {
        if (m_selected && m_selected->id == event.thread)
            detach(reloadAfterTurn(event.thread));
    });
    m_link.onSnapshot([this](const QJsonObject &reply) { applySnapshot(reply); });
}

void ChatsState::applySnapshot(const QJsonObject &reply)
{
    applyChatPreferences(reply);
    if (const auto released = stringMap(reply.value(u"releasedChats")))
        setReleasedChats(*released);
    applyWorkspaces(reply);
    // Times only ever rise, so a map equal to the last one merged cannot raise any.
    const auto activityValue = reply.value(u"chatActivity");
    const auto activity = activityValue == m_appliedPayloads.chatActivity ? std::nullopt : numberMap(activityValue);
    if (activity) {
        m_appliedPayloads.chatActivity = activityValue;
        bool raised = false;
        for (auto it = activity->constBegin(); it != activity->constEnd(); ++it)
            raised = raiseActivity(it.key(), it.value()) || raised;
        if (raised) {
            Q_EMIT chatActivityChanged();
            scheduleChatActivitySave();
        }
    }
    applyUnreadCompletions(reply);
    if (const auto activeTurns = stringMap(reply.value(u"activeTurns")))
        applyActiveTurns(*activeTurns);
}

// ---- Stored state ----

void ChatsState::restore()
{
    auto &defaults = UserDefaults::standard();
    m_chatTitles = cappedTitles(storedStringMap(key(RemoteKeys::chatTitles)));
    const auto hidden = defaults.stringList(key(RemoteKeys::hiddenChats)).value_or(QStringList());
    m_hiddenChats = stringSet(hidden);
    if (const auto data = defaults.data(key(RemoteKeys::photoDrafts))) {
        if (const auto drafts = ChatAttachment::decodeDrafts(*data))
            setPhotoDrafts(*drafts);
    }
    m_threadWorkspaces = storedStringMap(key(RemoteKeys::threadWorkspaces));
    if (const auto activity = defaults.dictionary(key(RemoteKeys::chatActivity)))
        m_chatActivity = numberMap(*activity).value_or(QHash<QString, double>());
    m_unreadCompletions = storedStringMap(key(RemoteKeys::completions));
    m_completionReads = storedStringMap(key(RemoteKeys::completionReads));
    if (const auto data = defaults.data(key(RemoteKeys::chats)))
        setChats(Chat::decodeList(*data).value_or(QList<Chat>()));
    // A map stored before it was bounded is bounded once, against the restored list.
    boundActivity();
}

void ChatsState::saveChats()
{
    UserDefaults::standard().setData(key(RemoteKeys::chats), Chat::encodeList(m_chats));
}

void ChatsState::scheduleChatActivitySave()
{
    if (!m_chatActivitySave.isFinished())
        return;
    m_chatActivitySave =
        TaskHandle::start([this](CancellationToken token) { return saveChatActivitySoon(std::move(token)); });
}

QCoro::Task<void> ChatsState::saveChatActivitySoon(CancellationToken token)
{
    co_await m_clock.sleep(chatActivitySaveDelay, token);
    saveChatActivity();
}

void ChatsState::saveChatActivity()
{
    UserDefaults::standard().setDictionary(key(RemoteKeys::chatActivity), toJsonObject(m_chatActivity));
}

void ChatsState::storeDictionary(QLatin1StringView prefix, const QHash<QString, QString> &map)
{
    UserDefaults::standard().setDictionary(key(prefix), toJsonObject(map));
}

void ChatsState::resetForNewBridge()
{
    m_completionRevision = -1;
    m_completionReads.clear();
    assignProperty(this, m_unreadCompletions, QHash<QString, QString>(), &ChatsState::unreadCompletionsChanged);
    setChats({});
    setSelected(std::nullopt);
    publishEntries(TimelineView());
    assignProperty(this, m_runningChatIDs, QSet<QString>(), &ChatsState::runningChatIDsChanged);
    // The store keeps the old bridge's turns; the next publication takes its whole set again.
    m_runningNeedsCopy = true;
    assignProperty(this, m_activeTurn, QString(), &ChatsState::activeTurnChanged);
    beginOpening();
    m_appliedPayloads = AppliedPayloads();
    assignProperty(this, m_workspaceRevisions, QHash<QString, qint64>(), &ChatsState::workspaceRevisionsChanged);
    assignProperty(this, m_threadWorkspaces, QHash<QString, QString>(), &ChatsState::threadWorkspacesChanged);
    assignProperty(this, m_pendingWorkspaces, QHash<QString, QString>(), &ChatsState::pendingWorkspacesChanged);
    assignProperty(this, m_chatTitles, QHash<QString, QString>(), &ChatsState::chatTitlesChanged);
    assignProperty(this, m_hiddenChats, QSet<QString>(), &ChatsState::hiddenChatsChanged);
    assignProperty(this, m_releasedChats, QHash<QString, QString>(), &ChatsState::releasedChatsChanged);
    auto &defaults = UserDefaults::standard();
    for (const auto prefix : identityScopedKeys)
        defaults.remove(key(prefix));
}

// ---- The chat list ----

void ChatsState::setChats(const QList<Chat> &chats)
{
    if (assignProperty(this, m_chats, chats, &ChatsState::chatsChanged)) {
        ++m_chatsRevision;
        updateKnownChats();
        Q_EMIT chatsReplaced();
    }
}

void ChatsState::updateKnownChats()
{
    QSet<QString> known;
    known.reserve(m_chats.size() + 1);
    for (const auto &chat : std::as_const(m_chats))
        known.insert(chat.id);
    if (m_selected)
        known.insert(m_selected->id);
    if (known == m_knownChats)
        return;
    m_knownChats = std::move(known);
    m_timelines.keepThreads(m_knownChats);
    dropStoppedThreads();
    boundActivity();
}

void ChatsState::setNextCursor(const std::optional<QString> &cursor)
{
    assignProperty(this, m_nextCursor, cursor, &ChatsState::nextCursorChanged);
}

void ChatsState::setReleasedChats(const QHash<QString, QString> &released)
{
    assignProperty(this, m_releasedChats, released, &ChatsState::releasedChatsChanged);
}

qsizetype ChatsState::indexOfChat(const QString &id)
{
    if (m_chatIndexRevision != m_chatsRevision || m_chatIndex.isEmpty() != m_chats.isEmpty()) {
        m_chatIndex.clear();
        m_chatIndex.reserve(m_chats.size());
        for (qsizetype index = 0; index < m_chats.size(); ++index) {
            if (!m_chatIndex.contains(m_chats.at(index).id))
                m_chatIndex.insert(m_chats.at(index).id, index);
        }
        m_chatIndexRevision = m_chatsRevision;
    }
    const auto found = m_chatIndex.constFind(id);
    if (found == m_chatIndex.constEnd() || *found >= m_chats.size())
        return -1;
    return m_chats.at(*found).id == id ? *found : -1;
}

Chat ChatsState::makeChat(const QJsonObject &item) const
{
    Chat chat;
    chat.id = item.value(u"id").toString();
    const auto name = item.value(u"name").toString();
    chat.title = chatTitle(name, item.value(u"preview").toString());
    chat.cwd = item.value(u"cwd").toString();
    chat.status = item.value(u"status").toObject().value(u"type").toString();
    chat.updatedAt = jsonDouble(item, u"updatedAt").value_or(0);
    if (!m_link.bridgeID().isEmpty())
        chat.originBridgeID = m_link.bridgeID();
    return chat;
}

Chat ChatsState::makeProjectThreadChat(const QJsonObject &item, const std::optional<QString> &projectOrigin) const
{
    Chat chat;
    chat.id = jsonString(item, u"id").value_or(QString());
    const auto name = jsonString(item, u"name");
    chat.title = chatTitle(name.value_or(QString()), jsonString(item, u"preview").value_or(QString()));
    chat.cwd = jsonString(item, u"cwd").value_or(QString());
    chat.status = QStringLiteral("idle");
    chat.updatedAt = jsonDouble(item, u"updatedAt").value_or(jsonDouble(item, u"updated_at").value_or(0));
    if (projectOrigin)
        chat.originBridgeID = projectOrigin;
    else if (!m_link.bridgeID().isEmpty())
        chat.originBridgeID = m_link.bridgeID();
    return chat;
}

QString ChatsState::displayTitle(const Chat &chat) const
{
    const auto custom = m_chatTitles.constFind(chat.id);
    if (custom != m_chatTitles.constEnd())
        return *custom;
    return chat.title.isEmpty() ? QStringLiteral("Untitled chat") : chat.title;
}

bool ChatsState::chatSortsBefore(const Chat &a, const Chat &b) const
{
    const double keyA = std::max(m_chatActivity.value(a.id, 0), a.updatedAt);
    const double keyB = std::max(m_chatActivity.value(b.id, 0), b.updatedAt);
    if (std::isnan(keyA) || std::isnan(keyB))
        return false;
    if (keyA != keyB)
        return keyA > keyB;
    if (a.id == b.id)
        return false;
    return b.id < a.id;
}

void ChatsState::applyChatPreferences(const QJsonObject &reply)
{
    const auto titlesValue = reply.value(u"chatTitles");
    const bool sameTitles = titlesValue.isObject() && titlesValue == m_appliedPayloads.chatTitles;
    bool titlesValid = sameTitles;
    if (!sameTitles) {
        if (const auto titles = stringMap(titlesValue)) {
            titlesValid = true;
            if (assignProperty(this, m_chatTitles, cappedTitles(*titles), &ChatsState::chatTitlesChanged))
                storeDictionary(RemoteKeys::chatTitles, m_chatTitles);
            m_appliedPayloads.chatTitles = titlesValue;
        }
    }
    if (titlesValid) {
        // The chats already show these titles unless the list was replaced since.
        if (!sameTitles || m_appliedPayloads.titlesShownOn != m_chatsRevision) {
            bool retitled = false;
            for (qsizetype index = 0; index < m_chats.size(); ++index) {
                const auto title = m_chatTitles.constFind(m_chats.at(index).id);
                if (title != m_chatTitles.constEnd() && m_chats.at(index).title != *title) {
                    m_chats[index].title = *title;
                    Q_EMIT chatChanged(m_chats.at(index));
                    retitled = true;
                }
            }
            if (retitled)
                Q_EMIT chatsChanged();
            m_appliedPayloads.titlesShownOn = m_chatsRevision;
        }
        if (m_selected) {
            const auto title = m_chatTitles.constFind(m_selected->id);
            if (title != m_chatTitles.constEnd()) {
                auto selected = *m_selected;
                selected.title = *title;
                setSelected(selected);
            }
        }
    }
    const auto hiddenValue = reply.value(u"hiddenChats");
    if (hiddenValue != m_appliedPayloads.hiddenChats) {
        if (const auto hidden = stringArray(hiddenValue)) {
            if (assignProperty(this, m_hiddenChats, stringSet(*hidden), &ChatsState::hiddenChatsChanged))
                UserDefaults::standard().setStringList(key(RemoteKeys::hiddenChats), *hidden);
            m_appliedPayloads.hiddenChats = hiddenValue;
        }
    }
}

bool ChatsState::raiseActivity(const QString &thread, double time)
{
    const bool unlisted = !m_knownChats.contains(thread);
    auto stored = m_chatActivity.find(thread);
    if (stored == m_chatActivity.end()) {
        if (!(time > 0))
            return false;
        if (unlisted && qsizetype(m_unlistedActivity.size()) >= unlistedActivityLimit) {
            const auto earliest = m_unlistedActivity.begin();
            if (!(time > earliest->first))
                return false;
            m_chatActivity.remove(earliest->second);
            m_unlistedActivity.erase(earliest);
        }
        m_chatActivity.insert(thread, time);
        if (unlisted)
            m_unlistedActivity.emplace(time, thread);
    } else if (time > *stored) {
        if (unlisted) {
            m_unlistedActivity.erase(std::pair(*stored, thread));
            m_unlistedActivity.emplace(time, thread);
        }
        *stored = time;
    } else {
        return false;
    }
    if (!unlisted)
        Q_EMIT chatActivityRaised(thread);
    return true;
}

void ChatsState::boundActivity()
{
    m_unlistedActivity.clear();
    for (auto it = m_chatActivity.cbegin(); it != m_chatActivity.cend(); ++it) {
        if (!m_knownChats.contains(it.key()))
            m_unlistedActivity.emplace(it.value(), it.key());
    }
    bool dropped = false;
    while (qsizetype(m_unlistedActivity.size()) > unlistedActivityLimit) {
        m_chatActivity.remove(m_unlistedActivity.begin()->second);
        m_unlistedActivity.erase(m_unlistedActivity.begin());
        dropped = true;
    }
    if (dropped) {
        Q_EMIT chatActivityChanged();
        scheduleChatActivitySave();
    }
}

void ChatsState::recordChatActivity(const QString &thread, double time)
{
    if (!raiseActivity(thread, time))
        return;
    Q_EMIT chatActivityChanged();
    scheduleChatActivitySave();
}

// ---- The selected chat and its timeline ----

void ChatsState::setSelected(const std::optional<Chat> &chat)
{
    const auto previous = m_selected ? std::optional(m_selected->id) : std::nullopt;
    if (!assignProperty(this, m_selected, chat, &ChatsState::selectedChanged))
        return;
    if ((chat ? std::optional(chat->id) : std::nullopt) != previous)
        updateKnownChats();
}

void ChatsState::setLoadingHistory(bool loading)
{
    assignProperty(this, m_loadingHistory, loading, &ChatsState::loadingHistoryChanged);
}

void ChatsState::setBusy(bool busy)
{
    assignProperty(this, m_busy, busy, &ChatsState::busyChanged);
}

void ChatsState::setComposerDraft(const QString &thread, const QString &text)
{
    if (m_composerDrafts.value(thread) == text && m_composerDrafts.contains(thread))
        return;
    m_composerDrafts.insert(thread, text);
    Q_EMIT composerDraftsChanged();
}

void ChatsState::clearTimeline()
{
    publishEntries(TimelineView());
    assignProperty(this, m_activeTurn, QString(), &ChatsState::activeTurnChanged);
    assignProperty(this, m_historyCursor, std::optional<QString>(), &ChatsState::historyCursorChanged);
}

std::optional<Entry> ChatsState::makeEntry(const QJsonObject &item) const
{
    Entry entry;
    if (!TimelineItem::fromJson(item).toEntry(entry))
        return std::nullopt;
    return entry;
}

void ChatsState::storeSelectedTimeline()
{
    if (m_selected)
        m_timelines.storeSnapshot(m_selected->id, ChatSnapshot{entries(), m_historyCursor});
}

void ChatsState::dropStoppedThreads()
{
    bool changed = false;
    for (const auto &thread : m_timelines.takeStoppedThreads()) {
        if (!m_timelines.turns().contains(thread))
            changed = m_runningChatIDs.remove(thread) || changed;
    }
    if (changed)
        Q_EMIT runningChatIDsChanged();
}

void ChatsState::publishRunning(const QString &thread)
{
    // The published set is changed one thread at a time; it is built whole only after a reset.
    if (m_runningNeedsCopy) {
        m_runningNeedsCopy = false;
        m_timelines.takeStoppedThreads();
        assignProperty(this, m_runningChatIDs, m_timelines.runningThreads(), &ChatsState::runningChatIDsChanged);
        return;
    }
    dropStoppedThreads();
    const bool isRunning = m_timelines.turns().contains(thread);
    if (isRunning == m_runningChatIDs.contains(thread))
        return;
    if (isRunning)
        m_runningChatIDs.insert(thread);
    else
        m_runningChatIDs.remove(thread);
    Q_EMIT runningChatIDsChanged();
}

void ChatsState::publishTimeline(const QString &thread)
{
    publishRunning(thread);
    if (!m_selected || m_selected->id != thread)
        return;
    const auto view = m_timelines.view(thread);
    publishEntries(view);
    assignProperty(this, m_historyCursor, view.cursor(), &ChatsState::historyCursorChanged);
    assignProperty(this, m_activeTurn, m_timelines.turn(thread).value_or(QString()), &ChatsState::activeTurnChanged);
}

void ChatsState::publishEntries(const TimelineView &view)
{
    const auto steps = view.changeSince(m_entries);
    if (!assignProperty(this, m_entries, view, &ChatsState::entriesChanged))
        return;
    if (!steps) {
        Q_EMIT entriesReplaced();
        return;
    }
    for (const auto &step : *steps) {
        switch (step.kind) {
        case RowStep::Removed:
            Q_EMIT entryRowsRemoved(step.first, step.count);
            break;
        case RowStep::Inserted:
            Q_EMIT entryRowsInserted(step.first, step.count);
            break;
        case RowStep::Changed:
            Q_EMIT entryRowsChanged(step.first, step.count);
            break;
        }
    }
}

void ChatsState::setActiveTurn(const QString &thread, const std::optional<QString> &turn)
{
    m_timelines.setTurn(thread, turn);
    publishRunning(thread);
    if (m_selected && m_selected->id == thread)
        assignProperty(this, m_activeTurn, m_timelines.turn(thread).value_or(QString()),
                       &ChatsState::activeTurnChanged);
    const auto index = indexOfChat(thread);
    if (index < 0)
        return;
    const auto status = turn && !turn->isEmpty() ? QStringLiteral("active") : QStringLiteral("idle");
    if (m_chats.at(index).status != status) {
        m_chats[index].status = status;
        Q_EMIT chatChanged(m_chats.at(index));
        Q_EMIT chatsChanged();
    }
}

void ChatsState::applyActiveTurns(const QHash<QString, QString> &activeTurns)
{
    QSet<QString> threads = m_timelines.runningThreads();
    for (auto it = activeTurns.constBegin(); it != activeTurns.constEnd(); ++it)
        threads.insert(it.key());
    for (const auto &thread : std::as_const(threads)) {
        const auto turn = activeTurns.constFind(thread);
        m_timelines.setTurn(thread, turn == activeTurns.constEnd() ? std::nullopt : std::optional(*turn));
        publishRunning(thread);
    }
    if (m_selected && threads.contains(m_selected->id))
        assignProperty(this, m_activeTurn, m_timelines.turn(m_selected->id).value_or(QString()),
                       &ChatsState::activeTurnChanged);

    bool statusChanged = false;
    for (qsizetype index = 0; index < m_chats.size(); ++index) {
        const auto status =
            activeTurns.contains(m_chats.at(index).id) ? QStringLiteral("active") : QStringLiteral("idle");
        if (m_chats.at(index).status != status) {
            m_chats[index].status = status;
            Q_EMIT chatChanged(m_chats.at(index));
            statusChanged = true;
        }
    }
    if (statusChanged)
        Q_EMIT chatsChanged();
}

// ---- Working folders ----

void ChatsState::setSelectedProject(const QString &folder)
{
    assignProperty(this, m_selectedProject, folder, &ChatsState::selectedProjectChanged);
}

void ChatsState::applyWorkspaces(const QJsonObject &reply)
{
    const auto revisionsValue = reply.value(u"workspaceRevisions");
    if (revisionsValue != m_appliedPayloads.workspaceRevisions) {
        if (const auto revisions = integerMap(revisionsValue)) {
            assignProperty(this, m_workspaceRevisions, *revisions, &ChatsState::workspaceRevisionsChanged);
            m_appliedPayloads.workspaceRevisions = revisionsValue;
        }
    }
    const auto pendingValue = reply.value(u"pendingWorkspaces");
    if (pendingValue != m_appliedPayloads.pendingWorkspaces) {
        if (const auto pendingMap = stringMap(pendingValue)) {
            assignProperty(this, m_pendingWorkspaces, *pendingMap, &ChatsState::pendingWorkspacesChanged);
            m_appliedPayloads.pendingWorkspaces = pendingValue;
        }
    }
    const auto workspacesValue = reply.value(u"threadWorkspaces");
    const bool sameWorkspaces = workspacesValue.isObject() && workspacesValue == m_appliedPayloads.threadWorkspaces;
    if (!sameWorkspaces) {
        const auto workspaces = stringMap(workspacesValue);
        if (!workspaces)
            return;
        if (assignProperty(this, m_threadWorkspaces, *workspaces, &ChatsState::threadWorkspacesChanged))
            storeDictionary(RemoteKeys::threadWorkspaces, m_threadWorkspaces);
        m_appliedPayloads.threadWorkspaces = workspacesValue;
    }

    // The chats already show these folders unless the list was replaced since.
    if (!sameWorkspaces || m_appliedPayloads.workspacesShownOn != m_chatsRevision) {
        bool chatsMoved = false;
        for (qsizetype index = 0; index < m_chats.size(); ++index) {
            const auto folder = m_threadWorkspaces.constFind(m_chats.at(index).id);
            if (folder != m_threadWorkspaces.constEnd() && m_chats.at(index).cwd != *folder) {
                m_chats[index].cwd = *folder;
                Q_EMIT chatChanged(m_chats.at(index));
                chatsMoved = true;
            }
        }
        if (chatsMoved)
            Q_EMIT chatsChanged();
        m_appliedPayloads.workspacesShownOn = m_chatsRevision;
    }

    if (m_selected) {
        const auto folder = m_threadWorkspaces.constFind(m_selected->id);
        if (folder != m_threadWorkspaces.constEnd()) {
            auto selected = *m_selected;
            selected.cwd = *folder;
            setSelected(selected);
            setSelectedProject(*folder);
        }
    }
}

// ---- Read marks ----

void ChatsState::applyUnreadCompletions(const QJsonObject &reply)
{
    const auto unread = stringMap(reply.value(u"unreadCompletions"));
    const auto revision = jsonInteger(reply, u"completionRevision");
    if (!unread || !revision || *revision < m_completionRevision)
        return;
    m_completionRevision = *revision;
    QHash<QString, QString> completions;
    for (auto it = unread->constBegin(); it != unread->constEnd(); ++it) {
        const auto read = m_completionReads.constFind(it.key());
        if (read == m_completionReads.constEnd() || *read != it.value())
            completions.insert(it.key(), it.value());
    }
    if (assignProperty(this, m_unreadCompletions, completions, &ChatsState::unreadCompletionsChanged))
        storeDictionary(RemoteKeys::completions, m_unreadCompletions);
}

bool ChatsState::markRead(const QString &thread)
{
    const auto unread = m_unreadCompletions.constFind(thread);
    if (unread == m_unreadCompletions.constEnd())
        return false;
    m_completionReads.insert(thread, *unread);
    m_unreadCompletions.remove(thread);
    Q_EMIT unreadCompletionsChanged();
    storeDictionary(RemoteKeys::completionReads, m_completionReads);
    storeDictionary(RemoteKeys::completions, m_unreadCompletions);
    return true;
}

void ChatsState::forgetReportedRead(const QString &thread, const QString &turn)
{
    const auto current = m_completionReads.constFind(thread);
    if (current != m_completionReads.constEnd() && *current == turn)
        m_completionReads.erase(current);
    storeDictionary(RemoteKeys::completionReads, m_completionReads);
}

bool ChatsState::completionReadRetryDue() const
{
    return !m_completionReadRetry || m_clock.elapsed() >= *m_completionReadRetry;
}

void ChatsState::holdBackCompletionReads()
{
    m_completionReadRetry = m_clock.elapsed() + completionReadBackOff;
}

// ---- Attachments ----

void ChatsState::setPhotoDrafts(const QHash<QString, QList<ChatAttachment>> &drafts)
{
    assignProperty(this, m_photoDrafts, drafts, &ChatsState::photoDraftsChanged);
    savePhotoDrafts();
}

void ChatsState::savePhotoDrafts()
{
    UserDefaults::standard().setData(key(RemoteKeys::photoDrafts), ChatAttachment::encodeDrafts(m_photoDrafts));
}

void ChatsState::beginAttachmentImport(const QString &thread)
{
    m_attachmentImportCounts[thread] += 1;
    if (!m_photoImports.contains(thread)) {
        m_photoImports.insert(thread);
        Q_EMIT photoImportsChanged();
    }
}

void ChatsState::finishAttachmentImport(const QString &thread)
{
    const int count = m_attachmentImportCounts.value(thread, 0);
    const int remaining = count >= 2 ? count - 1 : 0;
    m_attachmentImportCounts.insert(thread, remaining);
    if (remaining == 0 && m_photoImports.remove(thread))
        Q_EMIT photoImportsChanged();
}
