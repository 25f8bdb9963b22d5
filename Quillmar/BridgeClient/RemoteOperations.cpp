// Client operations on projects, project threads, usage and working folders.

#include "App/UsageState.h"
#include "BridgeClient/Remote.h"
#include "BridgeClient/RemoteJson.h"
#include "Chats/ChatsState.h"
#include "Chats/WorkspaceOption.h"
#include "Core/Json.h"
#include "Core/QuillmarError.h"
#include "Projects/ProjectsState.h"

#include <QDir>
#include <QPointer>
#include <QUrl>

namespace {
// A project of another bridge cannot be used through this one once both identities are known.
bool failsOriginCheck(const Project &project, const QString &bridgeID)
{
    return project.originBridgeID && !project.originBridgeID->isEmpty() && !bridgeID.isEmpty() &&
           *project.originBridgeID != bridgeID;
}

QString queryComponent(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}
} // namespace

QCoro::Task<ProjectThreadsPage> Remote::loadProjectThreads(Project project, std::optional<QString> cursor)
{
    if (failsOriginCheck(project, m_bridgeID))
        throw bridgeError(QStringLiteral("Reconnect this project\u2019s original bridge to load its chats."));

    if (m_connected) {
        QPointer<Remote> self(this);
        QString path = QStringLiteral("/project-threads?project=") + queryComponent(project.id);
        if (cursor)
            path += QStringLiteral("&cursor=") + queryComponent(*cursor);
        const auto reply = co_await request(path);
        requireAlive(self);
        ProjectThreadsPage page;
        for (const auto &item : objectArray(reply.value(u"data")).value_or(QList<QJsonObject>()))
            page.chats.append(m_chats->makeProjectThreadChat(item, project.originBridgeID));
        page.nextCursor = jsonString(reply, u"nextCursor");
        co_return page;
    }

    const QString folder = QDir::cleanPath(project.path);
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const auto &workspaces = m_chats->threadWorkspaces();
    ProjectThreadsPage page;
    for (const auto &chat : m_chats->chats()) {
        const auto workspace = workspaces.constFind(chat.id);
        const QString chatFolder = QDir::cleanPath(workspace != workspaces.constEnd() ? *workspace : chat.cwd);
        if (chatFolder == folder || chatFolder.startsWith(prefix))
            page.chats.append(chat);
    }
    co_return page;
}

QCoro::Task<void> Remote::createChat(Project project)
{
    if (failsOriginCheck(project, m_bridgeID))
        throw bridgeError(QStringLiteral("Reconnect this project\u2019s original computer before creating its chat."));
    m_chats->setSelectedProject(project.path);
    co_await startThread();
}

QCoro::Task<void> Remote::createProject(QString name, QString group)
{
    QPointer<Remote> self(this);
    const QJsonObject body{{QStringLiteral("name"), name}, {QStringLiteral("group"), group}};
    const auto reply = co_await request(QStringLiteral("/projects"), body);
    requireAlive(self);
    m_chats->setSelectedProject(jsonString(reply, u"path").value_or(QString()));
    const auto desktopProject = jsonString(reply, u"desktopProjectID");
    setConnectionMessage(desktopProject && !desktopProject->isEmpty()
                             ? QStringLiteral("Project created and added to ChatGPT on its host computer. Refresh the "
                                              "desktop sidebar if needed.")
                             : QStringLiteral("Project folder created. Update this bridge to build 48 for automatic "
                                              "ChatGPT registration."));
    co_await loadProjects();
    co_await requireAlive(self)->startThread();
}

QCoro::Task<void> Remote::refreshUsage()
{
    QPointer<Remote> self(this);
    QJsonObject limits;
    try {
        limits = co_await rpc(QStringLiteral("account/rateLimits/read"), QJsonObject());
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &failure) {
        // The screen says why and keeps the last figures; the caller still learns of the failure.
        requireAlive(self)->m_usage->setRefreshError(describeError(failure));
        throw;
    }
    requireAlive(self)->m_usage->setRefreshError(QString());
    self->m_usage->applyRateLimits(limits);
    try {
        const auto usage = co_await rpc(QStringLiteral("account/usage/read"), QJsonObject());
        requireAlive(self)->m_usage->setUsage(UsageState::describeTokenActivity(usage));
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &failure) {
        requireAlive(self)->m_usage->setUsage(QStringLiteral("Token activity unavailable: ") + describeError(failure));
    }
}

QCoro::Task<QList<WorkspaceOption>> Remote::loadWorkspaces()
{
    QPointer<Remote> self(this);
    const auto reply = co_await request(QStringLiteral("/workspaces"), std::nullopt, 15.0);
    requireAlive(self)->m_chats->applyWorkspaces(reply);
    QList<WorkspaceOption> options;
    for (const auto &item : objectArray(reply.value(u"workspaces")).value_or(QList<QJsonObject>())) {
        options.append(WorkspaceOption{jsonString(item, u"name").value_or(QString()),
                                       jsonString(item, u"path").value_or(QString()),
                                       jsonString(item, u"group").value_or(QString())});
    }
    co_return options;
}

QCoro::Task<void> Remote::setThreadWorkspace(Chat chat, QString path, qint64 revision)
{
    QPointer<Remote> self(this);
    const QJsonObject body{{QStringLiteral("threadId"), chat.id},
                           {QStringLiteral("workspace"), path},
                           {QStringLiteral("revision"), revision}};
    const auto reply = co_await request(QStringLiteral("/workspaces/thread"), body, 15.0);
    requireAlive(self)->m_chats->applyWorkspaces(reply);
    co_await syncQueue(true);
}
