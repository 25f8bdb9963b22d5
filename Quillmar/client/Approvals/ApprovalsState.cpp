#include "Approvals/ApprovalsState.h"

#include "BridgeClient/BridgeLink.h"
#include "BridgeClient/RemoteJson.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Notifications/ReplyDrafts.h"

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

void ApprovalsState::removeAnswered(const ServerRequest &answered)
{
    auto remaining = m_pending;
    if (answered.hasID()) {
        remaining.removeIf([&](const ServerRequest &entry) { return entry.settledBy(answered); });
    } else {
        // Without an id nothing else is known to be the same request.
        remaining.removeOne(answered);
    }
    setPending(remaining);
}

void ApprovalsState::applyApplicationRules(const QJsonObject &reply)
{
    QSet<QString> approved;
    for (const auto &application : jsonObjects(reply, u"applications")) {
        if (jsonBool(application, u"enabled") == true)
            approved.insert(jsonString(application, u"id").value_or(QString()));
    }
    setApprovedApplications(approved);
    applyPending(reply);
}

void ApprovalsState::applyChatRules(const QJsonObject &reply)
{
    setApprovedChats(stringSet(stringArray(reply.value(u"threads")).value_or(QStringList())));
    applyPending(reply);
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
    applyChatRules(reply);
}

namespace {
// Given on every route, so that a relayed answer waits no longer than a direct one.
constexpr double answerTimeout = 20;
} // namespace

QCoro::Task<void> ApprovalsState::replyToRequest(ServerRequest serverRequest, QJsonObject result)
{
    QPointer<ApprovalsState> self(this);
    const auto reply =
        co_await m_link.request(QStringLiteral("/reply"), replyBody(serverRequest, result), answerTimeout);
    requireAlive(self);
    if (const auto message = jsonString(reply, u"message"); message && !message->isEmpty())
        m_link.setConnectionMessage(*message);
    clearNotificationReplyDraft(m_link.profileID(), serverRequest);
    removeAnswered(serverRequest);
}

QCoro::Task<void> ApprovalsState::setApplicationApproval(QString application, bool enabled)
{
    QPointer<ApprovalsState> self(this);
    const QJsonObject body{{QStringLiteral("application"), application}, {QStringLiteral("enabled"), enabled}};
    const auto reply = co_await m_link.request(QStringLiteral("/application-approvals"), body, answerTimeout);
    requireAlive(self);
    applyApplicationRules(reply);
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
