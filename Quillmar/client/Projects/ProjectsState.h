#pragma once

#include "BridgeClient/Project.h"
#include "Core/Async.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class BridgeLink;
class ChatsState;

// The projects of one bridge and the project requests it has sent to other bridges; their load, the
// periodic refresh that the event replies drive, and the creation of a project.
class ProjectsState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<Project> projects READ projects NOTIFY projectsChanged)
    Q_PROPERTY(
        QList<QJsonObject> outgoingProjectRequests READ outgoingProjectRequests NOTIFY outgoingProjectRequestsChanged)

public:
    // Registers its snapshot handler with the client and restores the stored projects. A new project's
    // first chat starts in `chats`.
    ProjectsState(BridgeLink &link, ChatsState &chats);
    ~ProjectsState() override;

    const QList<Project> &projects() const { return m_projects; }
    // The "projects" items of a bridge reply; stored when they changed.
    void applyProjects(const QList<QJsonObject> &items);
    const QList<QJsonObject> &outgoingProjectRequests() const { return m_outgoingProjectRequests; }
    void setOutgoingProjectRequests(const QList<QJsonObject> &requests);
    // The "outgoingProjectRequests" of an "/events" reply; the newest of them are kept under the bridge's
    // identity.
    void applyOutgoingProjectRequests(const QJsonObject &reply);

    // Invalid until the first successful project load.
    const QDateTime &lastProjectRefresh() const { return m_lastProjectRefresh; }
    void setLastProjectRefresh(const QDateTime &time) { m_lastProjectRefresh = time; }

    // Forgets everything of the previous bridge, its stored outgoing requests included.
    void resetForNewBridge();
    // Removes the stored copy of the outgoing requests of the current bridge.
    void removeStoredOutgoingRequests();

    // Loads the project list; a load whose token is cancelled changes nothing.
    QCoro::Task<void> loadProjects(CancellationToken token = {});
    // Creates the project's folder on the bridge, then starts its first chat there.
    QCoro::Task<void> createProject(QString name, QString group);
    // Reloads the projects when the last load is a minute old and no refresh runs.
    void startProjectRefresh();
    // Cancels a running refresh.
    void stopProjectRefresh();
    const TaskHandle &projectRefreshTask() const { return m_projectRefreshTask; }

Q_SIGNALS:
    void projectsChanged();
    void outgoingProjectRequestsChanged();

private:
    void restore();

    BridgeLink &m_link;
    ChatsState &m_chats;
    QList<Project> m_projects;
    QList<QJsonObject> m_outgoingProjectRequests;
    // The key and encoding last written for the outgoing requests.
    QString m_storedOutgoingKey;
    QByteArray m_storedOutgoing;
    QDateTime m_lastProjectRefresh;
    TaskHandle m_projectRefreshTask;
};
