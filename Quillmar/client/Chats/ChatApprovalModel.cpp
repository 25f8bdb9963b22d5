#include "Chats/ChatApprovalModel.h"

#include "Approvals/ApprovalsState.h"
#include "BridgeClient/BridgeClient.h"
#include "Core/Async.h"
#include "Core/QuillmarError.h"

ChatApprovalModel::ChatApprovalModel(BridgeClient &client, const QString &thread, QObject *parent)
    : QObject(parent), m_client(&client), m_thread(thread)
{
    connect(&client.approvals(), &ApprovalsState::approvedChatsChanged, this, &ChatApprovalModel::changed);
    connect(&client, &BridgeClient::connectedChanged, this, &ChatApprovalModel::changed);
}

bool ChatApprovalModel::approved() const
{
    return m_client && m_client->approvals().approvedChats().contains(m_thread);
}

bool ChatApprovalModel::enabled() const
{
    return m_client && m_client->connected() && !m_thread.isEmpty() && !m_updating;
}

void ChatApprovalModel::askToApprove()
{
    if (enabled())
        setConfirming(true);
}

void ChatApprovalModel::cancelConfirmation()
{
    setConfirming(false);
}

void ChatApprovalModel::confirmApproval()
{
    setConfirming(false);
    setApproval(true);
}

void ChatApprovalModel::turnOff()
{
    setApproval(false);
}

void ChatApprovalModel::setApproval(bool enabled)
{
    if (!this->enabled())
        return;
    setUpdating(true);
    setError(QString());
    detach([](QPointer<ChatApprovalModel> self, QPointer<BridgeClient> client, QString thread,
              bool enabled) -> QCoro::Task<void> {
        QString failure;
        try {
            co_await requireAlive(client)->approvals().setChatApproval(thread, enabled);
        } catch (const CancellationError &) {
            if (self)
                self->setUpdating(false);
            co_return;
        } catch (const std::exception &error) {
            failure = QStringLiteral("Could not change chat approvals. ") + describeError(error);
        }
        if (!self)
            co_return;
        // The label follows the bridge's reply through the client; only a failure is kept here.
        if (!failure.isEmpty())
            self->setError(failure);
        self->setUpdating(false);
    }(this, m_client, m_thread, enabled));
}

void ChatApprovalModel::setConfirming(bool confirming)
{
    if (m_confirming == confirming)
        return;
    m_confirming = confirming;
    Q_EMIT changed();
}

void ChatApprovalModel::setUpdating(bool updating)
{
    if (m_updating == updating)
        return;
    m_updating = updating;
    Q_EMIT changed();
}

void ChatApprovalModel::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT changed();
}
