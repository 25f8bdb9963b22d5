#include "Approvals/ApprovalsState.h"

#include "BridgeClient/BridgeLink.h"
#include "BridgeClient/RemoteJson.h"
#include "Core/Json.h"
#include "Core/Observable.h"

#include <QPointer>

ApprovalsState::ApprovalsState(BridgeLink &link) : m_link(link)
{
    link.onEvent(QStringLiteral("bridge/applicationApprovalPolicy/changed"), EventStage::Apply,
                 [this](const BridgeEvent &event) {
                     setApprovedApplications(
                         stringSet(stringArray(event.params.value(u"applications")).value_or(QStringList())));
                 });
    link.onEvent(QStringLiteral("bridge/chatApprovalPolicy/changed"), EventStage::Apply,
                 [this](const BridgeEvent &event) {
                     const bool enabled = jsonBool(event.params, u"enabled") == true;
                     if (enabled == m_approvedChats.contains(event.thread))
                         return;
                     if (enabled)
                         m_approvedChats.insert(event.thread);
                     else
                         m_approvedChats.remove(event.thread);
                     Q_EMIT approvedChatsChanged();
                 });
    link.onSnapshot([this](const QJsonObject &reply) {
        if (const auto applications = stringArray(reply.value(u"approvedApplications")))
            setApprovedApplications(stringSet(*applications));
    });
}

void ApprovalsState::setPending(const QList<ServerRequest> &pending)
{
    assignProperty(this, m_pending, pending, &ApprovalsState::pendingChanged);
}

void ApprovalsState::applyPending(const QJsonObject &reply)
{
    const auto objects = jsonObjects(reply, u"pending");
    setPending(QList<ServerRequest>(objects.cbegin(), objects.cend()));
}

void ApprovalsState::setApprovedChats(const QSet<QString> &threads)
{
    assignProperty(this, m_approvedChats, threads, &ApprovalsState::approvedChatsChanged);
}

void ApprovalsState::setApprovedApplications(const QSet<QString> &applications)
{
    assignProperty(this, m_approvedApplications, applications, &ApprovalsState::approvedApplicationsChanged);
}

void ApprovalsState::resetForNewBridge()
{
    setPending({});
    setApprovedChats({});
    setApprovedApplications({});
}

QCoro::Task<void> ApprovalsState::loadChatApprovals()
{
    QPointer<ApprovalsState> self(this);
    const auto reply = co_await m_link.request(QStringLiteral("/chat-approvals"));
    requireAlive(self);
    setApprovedChats(stringSet(requireStrings(reply, u"threads", QStringLiteral("list of approved chats"))));
}

QCoro::Task<void> ApprovalsState::setChatApproval(QString thread, bool enabled)
{
    QPointer<ApprovalsState> self(this);
    const QJsonObject body{{QStringLiteral("threadId"), thread}, {QStringLiteral("enabled"), enabled}};
    const auto reply = co_await m_link.request(QStringLiteral("/chat-approvals"), body);
    requireAlive(self);
    setApprovedChats(stringSet(stringArray(reply.value(u"threads")).value_or(QStringList())));
    applyPending(reply);
}

QCoro::Task<void> ApprovalsState::loadApplicationApprovals()
{
    QPointer<ApprovalsState> self(this);
    const auto reply = co_await m_link.request(QStringLiteral("/application-approvals"), std::nullopt, 10.0);
    requireAlive(self);
    QSet<QString> approved;
    for (const auto &application : requireObjects(reply, u"applications", QStringLiteral("list of applications"))) {
        if (jsonBool(application, u"enabled") == true)
            approved.insert(jsonString(application, u"id").value_or(QString()));
    }
    setApprovedApplications(approved);
}

QCoro::Task<void> ApprovalsState::reportUnsupportedRequest(ServerRequest serverRequest)
{
    try {
        const QJsonObject body{{QStringLiteral("id"), serverRequest.id()}};
        co_await m_link.request(QStringLiteral("/diagnostics/requests"), body);
    } catch (const std::exception &) {
        // The report is a courtesy to the bridge; nothing depends on it arriving.
    }
}
