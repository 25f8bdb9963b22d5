// Client operations on projects, project threads, usage and working folders.

#include "BridgeClient/Remote.h"
#include "BridgeClient/RemoteJson.h"
#include "Core/Json.h"
#include "Core/QuillmarError.h"

#include <QDir>
#include <QJsonDocument>
#include <QPointer>
#include <QUrl>
#include <cmath>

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

QString standardizedPath(const QString &path)
{
    return QDir::cleanPath(path);
}
} // namespace

QCoro::Task<Remote::ProjectThreadsPage> Remote::loadProjectThreads(Project project, std::optional<QString> cursor)
{
    if (failsOriginCheck(project, m_bridgeID))
        throw bridgeError(QStringLiteral("Reconnect this project\u2019s original Mac bridge to load its chats."));

    if (m_connected) {
        QPointer<Remote> self(this);
        QString path = QStringLiteral("/project-threads?project=") + queryComponent(project.id);
        if (cursor)
            path += QStringLiteral("&cursor=") + queryComponent(*cursor);
        const auto reply = co_await request(path);
        requireAlive(self);
        ProjectThreadsPage page;
        for (const auto &item : objectArray(reply.value(QStringLiteral("data"))).value_or(QList<QJsonObject>()))
            page.chats.append(makeProjectThreadChat(item, project));
        page.nextCursor = jsonString(reply, QStringLiteral("nextCursor"));
        co_return page;
    }

    const QString folder = standardizedPath(project.path);
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    ProjectThreadsPage page;
    for (const auto &chat : std::as_const(m_chats)) {
        const auto workspace = m_threadWorkspaces.constFind(chat.id);
        const QString chatFolder = standardizedPath(workspace != m_threadWorkspaces.constEnd() ? *workspace : chat.cwd);
        if (chatFolder == folder || chatFolder.startsWith(prefix))
            page.chats.append(chat);
    }
    co_return page;
}

bool Remote::chatSortsBefore(const Chat &a, const Chat &b) const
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

QCoro::Task<void> Remote::createChat(Project project)
{
    if (failsOriginCheck(project, m_bridgeID))
        throw bridgeError(QStringLiteral("Reconnect this project\u2019s original Mac before creating its chat."));
    setSelectedProject(project.path);
    co_await startThread();
}

QCoro::Task<void> Remote::createProject(QString name, QString group)
{
    QPointer<Remote> self(this);
    const QJsonObject body{{QStringLiteral("name"), name}, {QStringLiteral("group"), group}};
    const auto reply = co_await request(QStringLiteral("/projects"), body);
    requireAlive(self);
    setSelectedProject(jsonString(reply, QStringLiteral("path")).value_or(QString()));
    const auto desktopProject = jsonString(reply, QStringLiteral("desktopProjectID"));
    setConnectionMessage(
        desktopProject && !desktopProject->isEmpty()
            ? QStringLiteral("Project created and added to ChatGPT on its host Mac. Refresh the desktop sidebar if "
                             "needed.")
            : QStringLiteral("Project folder created. Update this bridge to build 48 for automatic ChatGPT "
                             "registration."));
    co_await loadProjects();
    co_await requireAlive(self)->startThread();
}

QCoro::Task<void> Remote::refreshUsage()
{
    QPointer<Remote> self(this);
    const auto limits = co_await rpc(QStringLiteral("account/rateLimits/read"), QJsonObject());
    requireAlive(self)->applyRateLimits(limits);
    try {
        const auto usage = co_await rpc(QStringLiteral("account/usage/read"), QJsonObject());
        requireAlive(self);
        update(m_usage, prettyJson(usage), &Remote::usageChanged);
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &failure) {
        requireAlive(self);
        update(m_usage, QStringLiteral("Token activity unavailable: ") + describeError(failure), &Remote::usageChanged);
    }
}

QCoro::Task<QList<WorkspaceOption>> Remote::loadWorkspaces()
{
    QPointer<Remote> self(this);
    const auto reply = co_await request(QStringLiteral("/workspaces"), std::nullopt, 15.0);
    requireAlive(self)->applyWorkspaces(reply);
    QList<WorkspaceOption> options;
    for (const auto &item : objectArray(reply.value(QStringLiteral("workspaces"))).value_or(QList<QJsonObject>())) {
        options.append(WorkspaceOption{jsonString(item, QStringLiteral("name")).value_or(QString()),
                                       jsonString(item, QStringLiteral("path")).value_or(QString()),
                                       jsonString(item, QStringLiteral("group")).value_or(QString())});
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
    requireAlive(self)->applyWorkspaces(reply);
    co_await syncQueue(true);
}
