// The chat operations of the client that the event handling and library load rely on: the chat
// list and its preferences, timeline rows, the selected chat's timeline and running turns, and the
// read marks of finished turns.

#include "BridgeClient/BuildGate.h"
#include "BridgeClient/Remote.h"
#include "BridgeClient/RemoteJson.h"
#include "BridgeClient/RemoteKeys.h"
#include "Core/Json.h"
#include "Platform/UserDefaults.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace {
QString leadingCharacters(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int taken = 0; taken < count; ++taken) {
        const auto next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

const QLatin1StringView attachedFilePrefix("User attached file ");
const QLatin1StringView attachedFileMarker(". Read it as needed for the request. Local file path: ");

// False when the text part is an attached-file note, whose file name then joins `files`.
bool strippedAttachmentPreamble(const QString &text, QStringList &files)
{
    if (!text.startsWith(attachedFilePrefix))
        return true;
    const auto marker = text.indexOf(attachedFileMarker);
    if (marker < 0)
        return true;
    const auto quoted = text.mid(attachedFilePrefix.size(), marker - attachedFilePrefix.size());
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(("[" + quoted + "]").toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1 || !document.array().at(0).isString())
        return true;
    files.append(document.array().at(0).toString());
    return false;
}
} // namespace

Chat Remote::makeChat(const QJsonObject &item) const
{
    Chat chat;
    chat.id = item.value(QStringLiteral("id")).toString();
    const auto name = item.value(QStringLiteral("name")).toString();
    chat.title = !name.isEmpty() ? name : leadingCharacters(item.value(QStringLiteral("preview")).toString(), 100);
    chat.cwd = item.value(QStringLiteral("cwd")).toString();
    chat.status = item.value(QStringLiteral("status")).toObject().value(QStringLiteral("type")).toString();
    chat.updatedAt = jsonDouble(item, QStringLiteral("updatedAt")).value_or(0);
    if (!m_bridgeID.isEmpty())
        chat.originBridgeID = m_bridgeID;
    return chat;
}

QString Remote::displayTitle(const Chat &chat) const
{
    const auto custom = m_chatTitles.constFind(chat.id);
    if (custom != m_chatTitles.constEnd())
        return *custom;
    return chat.title.isEmpty() ? QStringLiteral("Untitled chat") : chat.title;
}

void Remote::applyChatPreferences(const QJsonObject &reply)
{
    const auto titlesValue = reply.value(u"chatTitles");
    const bool sameTitles = titlesValue.isObject() && titlesValue == m_appliedPayloads.chatTitles;
    bool titlesValid = sameTitles;
    if (!sameTitles) {
        if (const auto titles = stringMap(titlesValue)) {
            titlesValid = true;
            if (update(m_chatTitles, *titles, &Remote::chatTitlesChanged))
                storeDictionary(RemoteKeys::chatTitles, m_chatTitles);
            m_appliedPayloads.chatTitles = titlesValue;
        }
    }
    if (titlesValid) {
        // The chats already show these titles unless the list was replaced since.
        if (!sameTitles || !m_appliedPayloads.titlesShownOn.matches(m_chats)) {
            bool retitled = false;
            for (qsizetype index = 0; index < m_chats.size(); ++index) {
                const auto title = m_chatTitles.constFind(m_chats.at(index).id);
                if (title != m_chatTitles.constEnd() && m_chats.at(index).title != *title) {
                    m_chats[index].title = *title;
                    retitled = true;
                }
            }
            if (retitled)
                changed(&Remote::chatsChanged);
            m_appliedPayloads.titlesShownOn = ListMark(m_chats);
        }
        if (m_selected) {
            const auto title = m_chatTitles.constFind(m_selected->id);
            if (title != m_chatTitles.constEnd()) {
                auto selected = *m_selected;
                selected.title = *title;
                update(m_selected, std::optional(selected), &Remote::selectedChanged);
            }
        }
    }
    const auto hiddenValue = reply.value(u"hiddenChats");
    if (hiddenValue != m_appliedPayloads.hiddenChats) {
        if (const auto hidden = stringArray(hiddenValue)) {
            if (update(m_hiddenChats, QSet<QString>(hidden->cbegin(), hidden->cend()), &Remote::hiddenChatsChanged))
                UserDefaults::standard().setStringList(profileKey(RemoteKeys::hiddenChats), *hidden);
            m_appliedPayloads.hiddenChats = hiddenValue;
        }
    }
}

QCoro::Task<void> Remote::loadChats(bool append)
{
    QPointer<Remote> self(this);
    QJsonObject params{{QStringLiteral("limit"), 50},
                       {QStringLiteral("sortKey"), QStringLiteral("updated_at")},
                       {QStringLiteral("sourceKinds"), QJsonArray()}};
    if (append && m_nextCursor)
        params.insert(QStringLiteral("cursor"), *m_nextCursor);
    const auto reply = co_await rpc(QStringLiteral("thread/list"), params);
    requireAlive(self);
    QList<Chat> page;
    for (const auto &item : objectArray(reply.value(QStringLiteral("data"))).value_or(QList<QJsonObject>()))
        page.append(makeChat(item));
    if (append) {
        auto chats = m_chats;
        QSet<QString> listed;
        for (const auto &chat : std::as_const(chats))
            listed.insert(chat.id);
        for (const auto &chat : std::as_const(page)) {
            if (!listed.contains(chat.id)) {
                listed.insert(chat.id);
                chats.append(chat);
            }
        }
        setChats(chats);
    } else {
        setChats(page);
    }
    update(m_nextCursor, jsonString(reply, QStringLiteral("nextCursor")), &Remote::nextCursorChanged);
    UserDefaults::standard().setData(profileKey(RemoteKeys::chats), Chat::encodeList(m_chats));
}

void Remote::recordChatActivity(const QString &thread, double time)
{
    auto stored = m_chatActivity.find(thread);
    if (stored == m_chatActivity.end()) {
        if (!(time > 0))
            return;
        m_chatActivity.insert(thread, time);
    } else if (time > *stored) {
        *stored = time;
    } else {
        return;
    }
    changed(&Remote::chatActivityChanged);
    scheduleChatActivitySave();
}

std::optional<Entry> Remote::makeEntry(const QJsonObject &item) const
{
    const auto type = item.value(QStringLiteral("type")).toString();
    Entry entry;
    entry.id = item.value(QStringLiteral("id")).toString();
    if (type == QStringLiteral("agentMessage")) {
        entry.role = QStringLiteral("CODEX");
        entry.text = item.value(QStringLiteral("text")).toString();
    } else if (type == QStringLiteral("userMessage")) {
        static const QRegularExpression photoName(QStringLiteral("^[a-f0-9]{64}$"));
        entry.role = QStringLiteral("YOU");
        const auto parts = objectArray(item.value(QStringLiteral("content"))).value_or(QList<QJsonObject>());
        QStringList texts;
        for (const auto &part : parts) {
            const auto path = part.value(QStringLiteral("path")).toString();
            if (!path.isEmpty()) {
                const auto name = QFileInfo(path).completeBaseName();
                if (photoName.match(name).hasMatch())
                    entry.photos.append(name);
            }
        }
        for (const auto &part : parts) {
            const auto text = part.value(QStringLiteral("text")).toString();
            if (!text.isEmpty() && strippedAttachmentPreamble(text, entry.files))
                texts.append(text);
        }
        entry.text = texts.join(QLatin1Char('\n'));
        if (entry.text.isEmpty()) {
            const bool image = std::any_of(parts.cbegin(), parts.cend(), [](const QJsonObject &part) {
                return part.value(QStringLiteral("type")).toString().toLower().contains(QLatin1String("image"));
            });
            if (image)
                entry.text = QStringLiteral("Photo attached");
        }
    } else if (type == QStringLiteral("commandExecution")) {
        entry.role = QStringLiteral("COMMAND");
        entry.text = item.value(QStringLiteral("command")).toString() + QLatin1Char('\n') +
                     item.value(QStringLiteral("aggregatedOutput")).toString();
    } else if (type == QStringLiteral("fileChange")) {
        entry.role = QStringLiteral("FILES");
        QStringList paths;
        for (const auto &change : item.value(QStringLiteral("changes")).toArray())
            paths.append(change.toObject().value(QStringLiteral("path")).toString());
        entry.text = paths.join(QLatin1Char('\n'));
    } else {
        return std::nullopt;
    }
    return entry;
}

void Remote::selectChat(const Chat &chat)
{
    Chat copy = chat;
    copy.title = displayTitle(chat);
    const auto workspace = m_threadWorkspaces.constFind(chat.id);
    if (workspace != m_threadWorkspaces.constEnd())
        copy.cwd = *workspace;
    storeSelectedTimeline();
    m_opening = QUuid::createUuid();
    update(m_busy, false, &Remote::busyChanged);
    update(m_selected, std::optional(copy), &Remote::selectedChanged);
    setSelectedProject(copy.cwd);
    update(m_loadingHistory, false, &Remote::loadingHistoryChanged);
    setError(QString());
    publishTimeline(copy.id);
    markCompletionRead(copy.id);
}

void Remote::storeSelectedTimeline()
{
    if (m_selected)
        m_timelines.storeSnapshot(m_selected->id, ChatSnapshot{entries(), m_historyCursor});
}

void Remote::publishTimeline(const QString &thread)
{
    update(m_runningChatIDs, m_timelines.runningThreads(), &Remote::runningChatIDsChanged);
    if (!m_selected || m_selected->id != thread)
        return;
    const auto view = m_timelines.view(thread);
    update(m_entries, view, &Remote::entriesChanged);
    update(m_historyCursor, view.cursor(), &Remote::historyCursorChanged);
    update(m_activeTurn, m_timelines.turn(thread).value_or(QString()), &Remote::activeTurnChanged);
}

void Remote::setActiveTurn(const QString &thread, const std::optional<QString> &turn)
{
    m_timelines.setTurn(thread, turn);
    update(m_runningChatIDs, m_timelines.runningThreads(), &Remote::runningChatIDsChanged);
    if (m_selected && m_selected->id == thread)
        update(m_activeTurn, m_timelines.turn(thread).value_or(QString()), &Remote::activeTurnChanged);
    const auto index = indexOfChat(thread);
    if (index < 0)
        return;
    const auto status = turn && !turn->isEmpty() ? QStringLiteral("active") : QStringLiteral("idle");
    if (m_chats.at(index).status != status) {
        m_chats[index].status = status;
        changed(&Remote::chatsChanged);
    }
}

QCoro::Task<void> Remote::loadTurns(QString thread, bool older)
{
    if (!m_connected && !m_connectionWorking)
        co_return;
    QPointer<Remote> self(this);
    if (m_selected && m_selected->id == thread) {
        storeSelectedTimeline();
        update(m_loadingHistory, true, &Remote::loadingHistoryChanged);
    }
    const auto ticket = m_timelines.beginLoad(thread);
    const auto finish = [this, ticket, thread] {
        if (m_timelines.endLoad(ticket) && m_selected && m_selected->id == thread)
            update(m_loadingHistory, false, &Remote::loadingHistoryChanged);
    };
    QJsonObject params{{QStringLiteral("threadId"), thread},
                       {QStringLiteral("limit"), 5},
                       {QStringLiteral("sortDirection"), QStringLiteral("desc")},
                       {QStringLiteral("itemsView"), QStringLiteral("summary")}};
    if (older) {
        if (const auto cursor = m_timelines.snapshot(thread).cursor)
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
    const auto turns = objectArray(reply.value(QStringLiteral("data"))).value_or(QList<QJsonObject>());
    for (auto turn = turns.crbegin(); turn != turns.crend(); ++turn) {
        const auto status = turn->value(QStringLiteral("status")).toString();
        const auto id = turn->value(QStringLiteral("id")).toString();
        if (status == QStringLiteral("inProgress"))
            serverTurn = id;
        else if (status == QStringLiteral("completed") || status == QStringLiteral("failed") ||
                 status == QStringLiteral("interrupted"))
            finished.insert(id);
        for (const auto &item : turn->value(QStringLiteral("items")).toArray()) {
            if (!item.isObject())
                continue;
            if (auto entry = makeEntry(item.toObject()))
                rows.append(std::move(*entry));
        }
    }
    if (m_timelines.applyLoadedPage(ticket, rows, jsonString(reply, QStringLiteral("nextCursor")), older, serverTurn,
                                    finished))
        publishTimeline(thread);
    finish();
}

void Remote::markCompletionRead(const QString &thread)
{
    const auto unread = m_unreadCompletions.constFind(thread);
    if (unread == m_unreadCompletions.constEnd())
        return;
    m_completionReads.insert(thread, *unread);
    m_unreadCompletions.remove(thread);
    changed(&Remote::unreadCompletionsChanged);
    storeDictionary(RemoteKeys::completionReads, m_completionReads);
    storeDictionary(RemoteKeys::completions, m_unreadCompletions);
    detach(syncCompletionReads());
}

QCoro::Task<void> Remote::syncCompletionReads()
{
    const bool retryDue = !m_completionReadRetry.isValid() || QDateTime::currentDateTimeUtc() >= m_completionReadRetry;
    if (!m_connected || m_readingCompletions || m_completionReads.isEmpty() || !bridgeBuildAtLeast(m_bridgeBuild, 29) ||
        !retryDue)
        co_return;
    QPointer<Remote> self(this);
    m_readingCompletions = true;
    const auto reads = m_completionReads;
    for (auto it = reads.constBegin(); it != reads.constEnd(); ++it) {
        QJsonObject reply;
        try {
            const QJsonObject body{{QStringLiteral("threadId"), it.key()}, {QStringLiteral("turnId"), it.value()}};
            reply = co_await request(QStringLiteral("/chats/read"), body, 15.0);
        } catch (const std::exception &) {
            if (!self)
                co_return;
            m_completionReadRetry = QDateTime::currentDateTimeUtc().addSecs(5);
            m_readingCompletions = false;
            co_return;
        }
        requireAlive(self);
        const auto current = m_completionReads.constFind(it.key());
        if (current != m_completionReads.constEnd() && *current == it.value())
            m_completionReads.erase(current);
        storeDictionary(RemoteKeys::completionReads, m_completionReads);
        applyUnreadCompletions(reply);
    }
    m_readingCompletions = false;
}

QCoro::Task<void> Remote::startThread()
{
    QPointer<Remote> self(this);
    const QString folder = m_selectedProject;
    storeSelectedTimeline();
    const QJsonObject params{{QStringLiteral("cwd"), folder}};
    const auto reply = co_await rpc(QStringLiteral("thread/start"), params);
    requireAlive(self);
    Chat chat;
    chat.id = reply.value(QStringLiteral("thread")).toObject().value(QStringLiteral("id")).toString();
    chat.title = QStringLiteral("New chat");
    chat.cwd = folder;
    chat.status = QStringLiteral("idle");
    chat.updatedAt = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    if (!m_bridgeID.isEmpty())
        chat.originBridgeID = m_bridgeID;
    update(m_selected, std::optional(chat), &Remote::selectedChanged);
    update(m_entries, TimelineView(), &Remote::entriesChanged);
    update(m_activeTurn, QString(), &Remote::activeTurnChanged);
    update(m_historyCursor, std::optional<QString>(), &Remote::historyCursorChanged);
    auto chats = m_chats;
    chats.prepend(chat);
    setChats(chats);
}
