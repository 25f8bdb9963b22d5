#include "Projects/ProjectsState.h"

#include "BridgeClient/BridgeLink.h"
#include "BridgeClient/RemoteJson.h"
#include "BridgeClient/RemoteKeys.h"
#include "Chats/ChatsState.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <algorithm>

namespace {
// The stored requests only bridge the time until the first "/events" reply, which carries them all, so
// a bridge's long list is not rewritten in full on every change.
constexpr qsizetype storedOutgoingCount = 200;
constexpr qsizetype storedOutgoingBytes = 256 * 1024;

// Sorted-key JSON of the newest requests, the end of the list, within the stored bounds.
QByteArray storedOutgoingJson(const QList<QJsonObject> &requests)
{
    QList<QByteArray> kept;
    qsizetype bytes = 2;
    for (auto it = requests.crbegin(); it != requests.crend() && kept.size() < storedOutgoingCount; ++it) {
        auto encoded = compactJson(*it);
        bytes += encoded.size() + (kept.isEmpty() ? 0 : 1);
        if (bytes > storedOutgoingBytes)
            break;
        kept.append(std::move(encoded));
    }
    std::reverse(kept.begin(), kept.end());
    return '[' + kept.join(',') + ']';
}

std::optional<QList<QJsonObject>> decodeObjects(const QByteArray &data)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    return objectArray(document.array());
}
} // namespace

ProjectsState::ProjectsState(BridgeLink &link, ChatsState &chats) : m_link(link), m_chats(chats)
{
    link.onSnapshot([this](const QJsonObject &reply) {
        if (const auto projects = objectArray(reply.value(u"projects")))
            applyProjects(*projects);
    });
    restore();
}

ProjectsState::~ProjectsState()
{
    stopProjectRefresh();
}

void ProjectsState::restore()
{
    auto &defaults = UserDefaults::standard();
    if (const auto data = defaults.data(m_link.profileKey(RemoteKeys::projects)))
        m_projects = Project::decodeList(*data).value_or(QList<Project>());
    if (!m_link.bridgeID().isEmpty()) {
        if (const auto data = defaults.data(RemoteKeys::projectOutgoing + m_link.bridgeID())) {
            if (const auto requests = decodeObjects(*data))
                setOutgoingProjectRequests(*requests);
        }
    }
}

void ProjectsState::applyProjects(const QList<QJsonObject> &items)
{
    const auto &bridgeID = m_link.bridgeID();
    QList<Project> projects;
    projects.reserve(items.size());
    for (const auto &item : items) {
        Project project;
        project.id = jsonString(item, u"id").value_or(QString());
        project.name = jsonString(item, u"name").value_or(QString());
        project.path = jsonString(item, u"path").value_or(QString());
        project.kind = jsonString(item, u"kind").value_or(QString());
        project.originBridgeID = jsonString(item, u"originBridgeID");
        if (!project.originBridgeID && !bridgeID.isEmpty())
            project.originBridgeID = bridgeID;
        project.group = jsonString(item, u"group");
        projects.append(std::move(project));
    }
    if (!assignProperty(this, m_projects, projects, &ProjectsState::projectsChanged))
        return;
    UserDefaults::standard().setData(m_link.profileKey(RemoteKeys::projects), Project::encodeList(m_projects));
}

void ProjectsState::setOutgoingProjectRequests(const QList<QJsonObject> &requests)
{
    assignProperty(this, m_outgoingProjectRequests, requests, &ProjectsState::outgoingProjectRequestsChanged);
}

void ProjectsState::applyOutgoingProjectRequests(const QJsonObject &reply)
{
    const auto outgoing = jsonObjects(reply, u"outgoingProjectRequests");
    setOutgoingProjectRequests(outgoing);
    if (m_link.bridgeID().isEmpty())
        return;
    const auto key = RemoteKeys::projectOutgoing + m_link.bridgeID();
    auto encoded = storedOutgoingJson(outgoing);
    // Every "/events" reply carries the list; an unchanged one costs no settings query.
    if (key == m_storedOutgoingKey && encoded == m_storedOutgoing)
        return;
    UserDefaults::standard().setData(key, encoded);
    m_storedOutgoingKey = key;
    m_storedOutgoing = std::move(encoded);
}

void ProjectsState::resetForNewBridge()
{
    assignProperty(this, m_projects, QList<Project>(), &ProjectsState::projectsChanged);
    setOutgoingProjectRequests({});
    removeStoredOutgoingRequests();
}

void ProjectsState::removeStoredOutgoingRequests()
{
    m_storedOutgoingKey.clear();
    m_storedOutgoing.clear();
    if (!m_link.bridgeID().isEmpty())
        UserDefaults::standard().remove(RemoteKeys::projectOutgoing + m_link.bridgeID());
}

QCoro::Task<void> ProjectsState::loadProjects(CancellationToken token)
{
    QPointer<ProjectsState> self(this);
    const auto reply = co_await m_link.request(QStringLiteral("/projects"));
    requireAlive(self);
    token.checkCancellation();
    applyProjects(requireObjects(reply, u"projects", QStringLiteral("project list")));
    setLastProjectRefresh(QDateTime::currentDateTimeUtc());
}

QCoro::Task<void> ProjectsState::createProject(QString name, QString group)
{
    QPointer<ProjectsState> self(this);
    const QJsonObject body{{QStringLiteral("name"), name}, {QStringLiteral("group"), group}};
    const auto reply = co_await m_link.request(QStringLiteral("/projects"), body);
    requireAlive(self);
    m_chats.setSelectedProject(jsonString(reply, u"path").value_or(QString()));
    const auto desktopProject = jsonString(reply, u"desktopProjectID");
    m_link.setConnectionMessage(desktopProject && !desktopProject->isEmpty()
                                    ? QStringLiteral("Project created and added to ChatGPT on its host computer. "
                                                     "Refresh the desktop sidebar if needed.")
                                    : QStringLiteral("Project folder created. Update this bridge to build 48 for "
                                                     "automatic ChatGPT registration."));
    co_await loadProjects();
    co_await requireAlive(self)->m_chats.startThread();
}

void ProjectsState::startProjectRefresh()
{
    const bool due =
        !m_lastProjectRefresh.isValid() || m_lastProjectRefresh.secsTo(QDateTime::currentDateTimeUtc()) >= 60;
    if (!due || !m_projectRefreshTask.isFinished())
        return;
    auto refresh = [](QPointer<ProjectsState> self, CancellationToken token) -> QCoro::Task<void> {
        try {
            co_await requireAlive(self)->loadProjects();
        } catch (...) {
            // A failed load leaves the time of the last refresh, so the next reply tries again.
        }
        if (self && self->m_projectRefreshTask.token() == token)
            self->m_projectRefreshTask = {};
    };
    auto handle = TaskHandle::start(
        [self = QPointer<ProjectsState>(this), refresh](CancellationToken token) { return refresh(self, token); });
    if (!handle.isFinished())
        m_projectRefreshTask = handle;
}

void ProjectsState::stopProjectRefresh()
{
    m_projectRefreshTask.cancel();
    m_projectRefreshTask = {};
}
