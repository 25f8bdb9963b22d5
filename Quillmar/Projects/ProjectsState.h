#pragma once

#include "BridgeClient/Project.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class Remote;

// The projects of one bridge and the project requests it has sent to other bridges.
class ProjectsState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<Project> projects READ projects NOTIFY projectsChanged)
    Q_PROPERTY(
        QList<QJsonObject> outgoingProjectRequests READ outgoingProjectRequests NOTIFY outgoingProjectRequestsChanged)

public:
    // Registers its snapshot handler with the client and restores the stored projects.
    explicit ProjectsState(Remote &remote);

    const QList<Project> &projects() const { return m_projects; }
    // The "projects" items of a bridge reply; stored when they changed.
    void applyProjects(const QList<QJsonObject> &items);
    const QList<QJsonObject> &outgoingProjectRequests() const { return m_outgoingProjectRequests; }
    void setOutgoingProjectRequests(const QList<QJsonObject> &requests);
    // The "outgoingProjectRequests" of an "/events" reply, kept under the bridge's identity.
    void applyOutgoingProjectRequests(const QJsonObject &reply);

    // Invalid until the first successful project load.
    const QDateTime &lastProjectRefresh() const { return m_lastProjectRefresh; }
    void setLastProjectRefresh(const QDateTime &time) { m_lastProjectRefresh = time; }

    // Forgets everything of the previous bridge, its stored outgoing requests included.
    void resetForNewBridge();
    // Removes the stored copy of the outgoing requests of the current bridge.
    void removeStoredOutgoingRequests();

Q_SIGNALS:
    void projectsChanged();
    void outgoingProjectRequestsChanged();

private:
    void restore();

    Remote &m_remote;
    QList<Project> m_projects;
    QList<QJsonObject> m_outgoingProjectRequests;
    // The key and encoding last written for the outgoing requests.
    QString m_storedOutgoingKey;
    QByteArray m_storedOutgoing;
    QDateTime m_lastProjectRefresh;
};
