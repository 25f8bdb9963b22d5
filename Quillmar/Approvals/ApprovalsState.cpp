#include "Approvals/ApprovalsState.h"

#include "BridgeClient/Remote.h"
#include "BridgeClient/RemoteJson.h"
#include "Core/Json.h"
#include "Core/Observable.h"

ApprovalsState::ApprovalsState(Remote &remote)
{
    remote.onEvent(QStringLiteral("bridge/applicationApprovalPolicy/changed"), [this](const BridgeEvent &event) {
        setApprovedApplications(stringSet(stringArray(event.params.value(u"applications")).value_or(QStringList())));
    });
    remote.onEvent(QStringLiteral("bridge/chatApprovalPolicy/changed"), [this](const BridgeEvent &event) {
        const bool enabled = jsonBool(event.params, u"enabled") == true;
        if (enabled == m_approvedChats.contains(event.thread))
            return;
        if (enabled)
            m_approvedChats.insert(event.thread);
        else
            m_approvedChats.remove(event.thread);
        Q_EMIT approvedChatsChanged();
    });
    remote.onSnapshot([this](const QJsonObject &reply) {
        if (const auto applications = stringArray(reply.value(u"approvedApplications")))
            setApprovedApplications(stringSet(*applications));
    });
}

void ApprovalsState::setPending(const QList<QJsonObject> &pending)
{
    assignProperty(this, m_pending, pending, &ApprovalsState::pendingChanged);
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
