// Bridge events and the snapshot keys of "/events" replies, applied to the client's state.

#include "BridgeClient/Remote.h"
#include "BridgeClient/RemoteJson.h"
#include "BridgeClient/RemoteKeys.h"
#include "Core/Json.h"
#include "Notifications/ApprovalNotifications.h"
#include "Platform/UserDefaults.h"

#include <QPointer>
#include <QTextBoundaryFinder>
#include <cmath>

namespace {
const QString activityRole = QStringLiteral("ACTIVITY");

QString newEntryID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

double nowInSeconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QSet<QString> toSet(const QStringList &list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}

// The first `count` user-perceived characters of the text.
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
} // namespace

void Remote::dispatchEvent(const QJsonObject &event)
{
    const auto message = event.value(u"message").toObject();
    const auto at = jsonDouble(event, u"at");
    const QString method = message.value(u"method").toString();
    const QJsonObject params = message.value(u"params").toObject();
    const QString thread = params.value(u"threadId").toString();

    if (method == u"bridge/report/received") {
        ApprovalNotifications::shared().noticeReport(params, m_machineName, m_profileID);
        return;
    }
    if (method == u"bridge/applicationApprovalPolicy/changed") {
        update(m_approvedApplications, toSet(stringArray(params.value(u"applications")).value_or(QStringList())),
               &Remote::approvedApplicationsChanged);
        return;
    }
    if (method == u"bridge/chatApprovalPolicy/changed") {
        const bool enabled = jsonBool(params, u"enabled") == true;
        if (enabled != m_approvedChats.contains(thread)) {
            if (enabled)
                m_approvedChats.insert(thread);
            else
                m_approvedChats.remove(thread);
            changed(&Remote::approvedChatsChanged);
        }
        return;
    }
    if (method == u"account/rateLimits/updated") {
        applyRateLimits(params);
        return;
    }
    if (thread.isEmpty())
        return;

    const auto item = params.value(u"item").toObject();
    const bool itemEvent = method == u"item/started" || method == u"item/completed";
    if (method == u"turn/started") {
        recordChatActivity(thread, at.value_or(nowInSeconds()));
    } else if (itemEvent) {
        const auto type = item.value(u"type").toString();
        if (type == u"userMessage" || type == u"agentMessage")
            recordChatActivity(thread, at.value_or(nowInSeconds()));
    }

    if (method == u"bridge/applicationApproval/used") {
        m_timelines.upsert(Entry{newEntryID(),
                                 activityRole,
                                 QStringLiteral("Automatically approved Jump Desktop using this Mac\u2019s saved "
                                                "application rule."),
                                 {},
                                 {}},
                           thread);
    } else if (method == u"bridge/desktopClose/automatic") {
        const QString text = QStringLiteral("Closing idle ChatGPT/Codex on ") + m_machineName +
                             QStringLiteral(" to release this chat\u2019s writer. Always approve for this chat is "
                                            "enabled. Quit popups still need confirmation.");
        const QString id = params.value(u"id").toString();
        ApprovalNotifications::shared().noticeAutomaticClose(id, text);
        m_timelines.upsert(Entry{id, activityRole, text, {}, {}}, thread);
    } else if (method == u"bridge/chatApproval/used") {
        const QString phrase = params.value(u"kind").toString().contains(QLatin1String("fileChange"))
                                   ? QStringLiteral("file changes")
                                   : QStringLiteral("a command");
        m_timelines.upsert(Entry{newEntryID(),
                                 activityRole,
                                 QStringLiteral("Automatically approved ") + phrase +
                                     QStringLiteral(" using Always approve for this chat."),
                                 {},
                                 {}},
                           thread);
    } else if (method == u"turn/started") {
        setActiveTurn(thread, params.value(u"turn").toObject().value(u"id").toString());
    } else if (method == u"turn/completed") {
        setActiveTurn(thread, std::nullopt);
        if (m_selected && m_selected->id == thread)
            detach(reloadAfterTurn(thread));
    } else if (method == u"item/agentMessage/delta") {
        m_timelines.appendText(thread, params.value(u"itemId").toString(), QStringLiteral("CODEX"),
                               params.value(u"delta").toString());
    } else if (method == u"item/commandExecution/outputDelta") {
        m_timelines.appendText(thread, params.value(u"itemId").toString(), QStringLiteral("COMMAND"),
                               params.value(u"delta").toString());
    } else if (itemEvent) {
        if (const auto entry = makeEntry(item))
            m_timelines.upsert(*entry, thread);
    } else if (method == u"error") {
        if (m_selected && m_selected->id == thread)
            setError(prettyJson(params));
    }

    publishTimeline(thread);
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

void Remote::applySnapshot(const QJsonObject &reply)
{
    if (const auto projects = objectArray(reply.value(u"projects")))
        applyProjects(*projects);
    applyChatPreferences(reply);
    if (const auto released = stringMap(reply.value(u"releasedChats")))
        update(m_releasedChats, *released, &Remote::releasedChatsChanged);
    if (const auto notices = objectArray(reply.value(u"appReportNotices"))) {
        for (const auto &notice : *notices)
            ApprovalNotifications::shared().noticeReport(notice, m_machineName, m_profileID);
    }
    applyWorkspaces(reply);
    if (const auto applications = stringArray(reply.value(u"approvedApplications")))
        update(m_approvedApplications, toSet(*applications), &Remote::approvedApplicationsChanged);
    // Times only ever rise, so a map equal to the last one merged cannot raise any.
    const auto activityValue = reply.value(u"chatActivity");
    const auto activity = activityValue == m_appliedPayloads.chatActivity ? std::nullopt : numberMap(activityValue);
    if (activity) {
        m_appliedPayloads.chatActivity = activityValue;
        bool raised = false;
        for (auto it = activity->constBegin(); it != activity->constEnd(); ++it) {
            auto stored = m_chatActivity.find(it.key());
            if (stored == m_chatActivity.end()) {
                if (it.value() > 0) {
                    m_chatActivity.insert(it.key(), it.value());
                    raised = true;
                }
            } else if (it.value() > *stored) {
                *stored = it.value();
                raised = true;
            }
        }
        if (raised) {
            changed(&Remote::chatActivityChanged);
            scheduleChatActivitySave();
        }
    }
    if (const auto build = jsonString(reply, u"bridgeBuild"))
        setBridgeBuild(*build);
    applyUnreadCompletions(reply);
    if (reply.contains(u"queue"))
        applyQueueSnapshot(reply, {});
    if (const auto activeTurns = stringMap(reply.value(u"activeTurns")))
        applyActiveTurns(*activeTurns);
}

void Remote::applyActiveTurns(const QHash<QString, QString> &activeTurns)
{
    QSet<QString> threads = m_timelines.runningThreads();
    for (auto it = activeTurns.constBegin(); it != activeTurns.constEnd(); ++it)
        threads.insert(it.key());
    for (const auto &thread : std::as_const(threads)) {
        const auto turn = activeTurns.constFind(thread);
        m_timelines.setTurn(thread, turn == activeTurns.constEnd() ? std::nullopt : std::optional(*turn));
    }
    update(m_runningChatIDs, m_timelines.runningThreads(), &Remote::runningChatIDsChanged);
    if (m_selected && threads.contains(m_selected->id))
        update(m_activeTurn, m_timelines.turn(m_selected->id).value_or(QString()), &Remote::activeTurnChanged);

    bool statusChanged = false;
    for (qsizetype index = 0; index < m_chats.size(); ++index) {
        const auto status =
            activeTurns.contains(m_chats.at(index).id) ? QStringLiteral("active") : QStringLiteral("idle");
        if (m_chats.at(index).status != status) {
            m_chats[index].status = status;
            statusChanged = true;
        }
    }
    if (statusChanged)
        changed(&Remote::chatsChanged);
}

void Remote::applyProjects(const QList<QJsonObject> &items)
{
    QList<Project> projects;
    projects.reserve(items.size());
    for (const auto &item : items) {
        Project project;
        project.id = jsonString(item, u"id").value_or(QString());
        project.name = jsonString(item, u"name").value_or(QString());
        project.path = jsonString(item, u"path").value_or(QString());
        project.kind = jsonString(item, u"kind").value_or(QString());
        project.originBridgeID = jsonString(item, u"originBridgeID");
        if (!project.originBridgeID && !m_bridgeID.isEmpty())
            project.originBridgeID = m_bridgeID;
        project.group = jsonString(item, u"group");
        projects.append(std::move(project));
    }
    if (!update(m_projects, projects, &Remote::projectsChanged))
        return;
    UserDefaults::standard().setData(profileKey(RemoteKeys::projects), Project::encodeList(m_projects));
}

Chat Remote::makeProjectThreadChat(const QJsonObject &item, const Project &project) const
{
    Chat chat;
    chat.id = jsonString(item, u"id").value_or(QString());
    const auto name = jsonString(item, u"name");
    chat.title =
        name && !name->isEmpty() ? *name : leadingCharacters(jsonString(item, u"preview").value_or(QString()), 100);
    chat.cwd = jsonString(item, u"cwd").value_or(QString());
    chat.status = QStringLiteral("idle");
    chat.updatedAt = jsonDouble(item, u"updatedAt").value_or(jsonDouble(item, u"updated_at").value_or(0));
    if (project.originBridgeID)
        chat.originBridgeID = project.originBridgeID;
    else if (!m_bridgeID.isEmpty())
        chat.originBridgeID = m_bridgeID;
    return chat;
}

void Remote::applyRateLimits(const QJsonObject &object)
{
    const auto byID = object.value(u"rateLimitsByLimitId").toObject();
    QList<QJsonObject> limits;
    if (!byID.isEmpty()) {
        // A decoded map keeps its keys sorted, so the cards come in limit-id order.
        for (const auto &value : byID) {
            if (value.isObject())
                limits.append(value.toObject());
        }
    } else {
        limits.append(object.value(u"rateLimits").toObject());
    }
    update(m_limits, limits, &Remote::limitsChanged);
    update(m_limitNotices, UsageLimitNotice::notices(m_limits, QDateTime::currentDateTimeUtc()),
           &Remote::limitNoticesChanged);
}

void Remote::applyUnreadCompletions(const QJsonObject &reply)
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
    if (update(m_unreadCompletions, completions, &Remote::unreadCompletionsChanged))
        storeDictionary(RemoteKeys::completions, m_unreadCompletions);
}

void Remote::applyWorkspaces(const QJsonObject &reply)
{
    const auto revisionsValue = reply.value(u"workspaceRevisions");
    if (revisionsValue != m_appliedPayloads.workspaceRevisions) {
        if (const auto revisions = integerMap(revisionsValue)) {
            update(m_workspaceRevisions, *revisions, &Remote::workspaceRevisionsChanged);
            m_appliedPayloads.workspaceRevisions = revisionsValue;
        }
    }
    const auto pendingValue = reply.value(u"pendingWorkspaces");
    if (pendingValue != m_appliedPayloads.pendingWorkspaces) {
        if (const auto pendingMap = stringMap(pendingValue)) {
            update(m_pendingWorkspaces, *pendingMap, &Remote::pendingWorkspacesChanged);
            m_appliedPayloads.pendingWorkspaces = pendingValue;
        }
    }
    const auto workspacesValue = reply.value(u"threadWorkspaces");
    const bool sameWorkspaces = workspacesValue.isObject() && workspacesValue == m_appliedPayloads.threadWorkspaces;
    if (!sameWorkspaces) {
        const auto workspaces = stringMap(workspacesValue);
        if (!workspaces)
            return;
        if (update(m_threadWorkspaces, *workspaces, &Remote::threadWorkspacesChanged))
            storeDictionary(RemoteKeys::threadWorkspaces, m_threadWorkspaces);
        m_appliedPayloads.threadWorkspaces = workspacesValue;
    }

    // The chats already show these folders unless the list was replaced since.
    if (!sameWorkspaces || !m_appliedPayloads.workspacesShownOn.matches(m_chats)) {
        bool chatsMoved = false;
        for (qsizetype index = 0; index < m_chats.size(); ++index) {
            const auto folder = m_threadWorkspaces.constFind(m_chats.at(index).id);
            if (folder != m_threadWorkspaces.constEnd() && m_chats.at(index).cwd != *folder) {
                m_chats[index].cwd = *folder;
                chatsMoved = true;
            }
        }
        if (chatsMoved)
            changed(&Remote::chatsChanged);
        m_appliedPayloads.workspacesShownOn = ListMark(m_chats);
    }

    if (m_selected) {
        const auto folder = m_threadWorkspaces.constFind(m_selected->id);
        if (folder != m_threadWorkspaces.constEnd()) {
            auto selected = *m_selected;
            selected.cwd = *folder;
            update(m_selected, std::optional(selected), &Remote::selectedChanged);
            setSelectedProject(*folder);
        }
    }
}
