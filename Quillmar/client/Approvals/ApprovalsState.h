#pragma once

#include "Approvals/ServerRequest.h"
#include "Core/Async.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class BridgeLink;

// The agent's requests that wait for an answer on one bridge, and the bridge's two auto-approval
// rules: the chats whose commands and file changes are always approved, and the approved applications.
class ApprovalsState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<ServerRequest> pending READ pending NOTIFY pendingChanged)
    Q_PROPERTY(QSet<QString> approvedChats READ approvedChats NOTIFY approvedChatsChanged)
    Q_PROPERTY(QSet<QString> approvedApplications READ approvedApplications NOTIFY approvedApplicationsChanged)

public:
    // Registers its event and snapshot handlers with the client.
    explicit ApprovalsState(BridgeLink &link);

    // The server requests of the bridge's "pending" list, as they came.
    const QList<ServerRequest> &pending() const { return m_pending; }
    void setPending(const QList<ServerRequest> &pending);
    // The "pending" list of an "/events" reply; a list with anything but objects in it is none.
    void applyPending(const QJsonObject &reply);
    const QSet<QString> &approvedChats() const { return m_approvedChats; }
    void setApprovedChats(const QSet<QString> &threads);
    const QSet<QString> &approvedApplications() const { return m_approvedApplications; }
    void setApprovedApplications(const QSet<QString> &applications);
    // After an answer to the request: the entries it settles leave the list (ServerRequest::settledBy),
    // the others keep their order. An entry the event stream removed first is simply not there.
    void removeAnswered(const ServerRequest &answered);
    // A reply of "/application-approvals": the enabled rules' ids become the approved applications, then
    // its "pending" the pending list, with nothing in between. A missing or mistyped list empties its field.
    void applyApplicationRules(const QJsonObject &reply);
    // The same for a reply of "/chat-approvals": its "threads", then its "pending".
    void applyChatRules(const QJsonObject &reply);
    // Forgets everything of the previous bridge.
    void resetForNewBridge();

    // The chats whose requests are always approved ("/chat-approvals").
    QCoro::Task<void> loadChatApprovals();
    // Turns "always approve" on or off for one chat; the bridge's reply replaces the approved chats and
    // the pending requests. A failure raises the request's error and changes nothing.
    QCoro::Task<void> setChatApproval(QString thread, bool enabled);
    // Posts the answer to the request ("/reply"); afterwards its "message", when it has one, is the
    // connection message, the notification's reply draft is gone and so are the entries it settles.
    // A failure raises the request's error and changes nothing.
    QCoro::Task<void> replyToRequest(ServerRequest serverRequest, QJsonObject result);
    // Turns the saved rule for an application on or off; the reply replaces the approved applications,
    // then the pending requests. A failure raises the request's error and changes nothing.
    QCoro::Task<void> setApplicationApproval(QString application, bool enabled);
    // The applications whose use is approved ("/application-approvals").
    QCoro::Task<void> loadApplicationApprovals();
    // Tells the bridge of a request this client cannot show; a failure to tell it is dropped.
    QCoro::Task<void> reportUnsupportedRequest(ServerRequest serverRequest);

Q_SIGNALS:
    void pendingChanged();
    void approvedChatsChanged();
    void approvedApplicationsChanged();

private:
    BridgeLink &m_link;
    QList<ServerRequest> m_pending;
    QSet<QString> m_approvedChats;
    QSet<QString> m_approvedApplications;
};
