#include "Approvals/ApplicationApprovalModel.h"

#include "Approvals/ApprovalsState.h"
#include "BridgeClient/BuildGate.h"
#include "BridgeClient/BridgeClient.h"
#include "Core/Async.h"
#include "Core/QuillmarError.h"

ApplicationApprovalModel::ApplicationApprovalModel(BridgeClient *remote, QObject *parent)
    : QObject(parent), m_remote(remote)
{
    if (!remote)
        return;
    connect(&remote->approvals(), &ApprovalsState::approvedApplicationsChanged, this,
            &ApplicationApprovalModel::changed);
    connect(remote, &BridgeClient::connectedChanged, this, &ApplicationApprovalModel::changed);
    connect(remote, &BridgeClient::bridgeBuildChanged, this, &ApplicationApprovalModel::changed);
    connect(remote, &BridgeClient::machineNameChanged, this, &ApplicationApprovalModel::changed);
}

BridgeClient *ApplicationApprovalModel::remote() const
{
    return m_remote;
}

bool ApplicationApprovalModel::ruleOn() const
{
    return m_remote && m_remote->approvals().approvedApplications().contains(application);
}

bool ApplicationApprovalModel::buildSupported() const
{
    return m_remote && bridgeBuildAtLeast(m_remote->bridgeBuild(), minimumBuild);
}

bool ApplicationApprovalModel::enabled() const
{
    return m_remote && m_remote->connected() && buildSupported() && !m_working;
}

QString ApplicationApprovalModel::note() const
{
    const auto machine = m_remote ? m_remote->machineName() : QString();
    return QStringLiteral("Applies across chats on ") +
           (machine.isEmpty() ? QStringLiteral("this bridge\u2019s computer") : machine) +
           QStringLiteral(". Allows recognized Jump launches, Jump CLI viewer/MCP commands, and empty confirmation "
                          "forms from the jump-cli MCP server. Other commands, data-entry forms, and questions still "
                          "need review.");
}

QString ApplicationApprovalModel::confirmationTitle() const
{
    const auto machine = m_remote ? m_remote->machineName() : QString();
    return QStringLiteral("Always allow Jump Desktop on ") +
           (machine.isEmpty() ? QStringLiteral("this computer") : machine) + QLatin1Char('?');
}

void ApplicationApprovalModel::askToTurnOn()
{
    if (enabled())
        setConfirming(true);
}

void ApplicationApprovalModel::cancelConfirmation()
{
    setConfirming(false);
}

void ApplicationApprovalModel::confirmTurnOn()
{
    setConfirming(false);
    setRule(true);
}

void ApplicationApprovalModel::turnOff()
{
    setRule(false);
}

void ApplicationApprovalModel::setRule(bool enabled)
{
    if (!this->enabled())
        return;
    setWorking(true);
    setError(QString());
    detach([](QPointer<ApplicationApprovalModel> self, QPointer<BridgeClient> remote, bool enabled) -> QCoro::Task<void> {
        QString failure;
        try {
            co_await requireAlive(remote)->approvals().setApplicationApproval(QString(application), enabled);
        } catch (const CancellationError &) {
            if (self)
                self->setWorking(false);
            co_return;
        } catch (const std::exception &error) {
            failure = describeError(error);
        }
        if (!self)
            co_return;
        // The rule's state follows the bridge's reply through the client; only a failure is kept here.
        if (!failure.isEmpty())
            self->setError(failure);
        self->setWorking(false);
    }(this, m_remote, enabled));
}

void ApplicationApprovalModel::setConfirming(bool confirming)
{
    if (m_confirming == confirming)
        return;
    m_confirming = confirming;
    Q_EMIT changed();
}

void ApplicationApprovalModel::setWorking(bool working)
{
    if (m_working == working)
        return;
    m_working = working;
    Q_EMIT changed();
}

void ApplicationApprovalModel::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT changed();
}
