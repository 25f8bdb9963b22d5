#include "Projects/ProjectsState.h"

#include "BridgeClient/Remote.h"
#include "BridgeClient/RemoteJson.h"
#include "BridgeClient/RemoteKeys.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
// Sorted-key JSON of a list.
QByteArray sortedJson(const QList<QJsonObject> &objects)
{
    QJsonArray array;
    for (const auto &object : objects)
        array.append(object);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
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

ProjectsState::ProjectsState(Remote &remote) : m_remote(remote)
{
    remote.onSnapshot([this](const QJsonObject &reply) {
        if (const auto projects = objectArray(reply.value(u"projects")))
            applyProjects(*projects);
    });
    restore();
}

void ProjectsState::restore()
{
    auto &defaults = UserDefaults::standard();
    if (const auto data = defaults.data(m_remote.profileKey(RemoteKeys::projects)))
        m_projects = Project::decodeList(*data).value_or(QList<Project>());
    if (!m_remote.bridgeID().isEmpty()) {
        if (const auto data = defaults.data(RemoteKeys::projectOutgoing + m_remote.bridgeID())) {
            if (const auto requests = decodeObjects(*data))
                setOutgoingProjectRequests(*requests);
        }
    }
}

void ProjectsState::applyProjects(const QList<QJsonObject> &items)
{
    const auto &bridgeID = m_remote.bridgeID();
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
    UserDefaults::standard().setData(m_remote.profileKey(RemoteKeys::projects), Project::encodeList(m_projects));
}

void ProjectsState::setOutgoingProjectRequests(const QList<QJsonObject> &requests)
{
    assignProperty(this, m_outgoingProjectRequests, requests, &ProjectsState::outgoingProjectRequestsChanged);
}

void ProjectsState::applyOutgoingProjectRequests(const QJsonObject &reply)
{
    const auto outgoing = jsonObjects(reply, u"outgoingProjectRequests");
    setOutgoingProjectRequests(outgoing);
    if (m_remote.bridgeID().isEmpty())
        return;
    const auto key = RemoteKeys::projectOutgoing + m_remote.bridgeID();
    auto encoded = sortedJson(outgoing);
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
    if (!m_remote.bridgeID().isEmpty())
        UserDefaults::standard().remove(RemoteKeys::projectOutgoing + m_remote.bridgeID());
}
