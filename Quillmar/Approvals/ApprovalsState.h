#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class Remote;

// The agent's requests that wait for an answer on one bridge, and the bridge's two auto-approval
// rules: the chats whose commands and file changes are always approved, and the approved applications.
class ApprovalsState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<QJsonObject> pending READ pending NOTIFY pendingChanged)
    Q_PROPERTY(QSet<QString> approvedChats READ approvedChats NOTIFY approvedChatsChanged)
    Q_PROPERTY(QSet<QString> approvedApplications READ approvedApplications NOTIFY approvedApplicationsChanged)

public:
    // Registers its event and snapshot handlers with the client.
    explicit ApprovalsState(Remote &remote);

    // The server requests of the bridge's "pending" list, as they came.
    const QList<QJsonObject> &pending() const { return m_pending; }
    void setPending(const QList<QJsonObject> &pending);
    const QSet<QString> &approvedChats() const { return m_approvedChats; }
    void setApprovedChats(const QSet<QString> &threads);
    const QSet<QString> &approvedApplications() const { return m_approvedApplications; }
    void setApprovedApplications(const QSet<QString> &applications);
    // Forgets everything of the previous bridge.
    void resetForNewBridge();

Q_SIGNALS:
    void pendingChanged();
    void approvedChatsChanged();
    void approvedApplicationsChanged();

private:
    QList<QJsonObject> m_pending;
    QSet<QString> m_approvedChats;
    QSet<QString> m_approvedApplications;
};
