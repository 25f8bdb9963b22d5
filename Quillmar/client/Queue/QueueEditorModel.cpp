#include "Queue/QueueEditorModel.h"

#include "BridgeClient/BridgeClient.h"
#include "Core/Async.h"
#include "Queue/QueueState.h"

QueueEditorModel::QueueEditorModel(BridgeClient &client, const QString &requestID, QObject *parent)
    : QObject(parent), m_client(&client), m_requestID(requestID)
{
    connect(&client.queue(), &QueueState::outboxRowsChanged, this, [this](const QList<OutboxChange> &changes) {
        const bool mine = std::any_of(changes.cbegin(), changes.cend(), [this](const OutboxChange &change) {
            return change.kind == OutboxChange::Kind::Reset || change.id == m_requestID;
        });
        if (!mine)
            return;
        Q_EMIT requestChanged();
        refreshCanSave();
    });
    connect(&client, &BridgeClient::connectedChanged, this, &QueueEditorModel::refreshCanSave);
    refreshCanSave();
}

std::optional<QueuedRequest> QueueEditorModel::request() const
{
    return m_client ? m_client->queue().request(m_requestID) : std::nullopt;
}

bool QueueEditorModel::showsSavedEdit() const
{
    const auto found = request();
    return found && found->editReplacementID.has_value();
}

QString QueueEditorModel::shownText() const
{
    const auto found = request();
    if (!found)
        return {};
    return found->editDraft.value_or(showsSavedEdit() ? found->text : QString());
}

QString QueueEditorModel::cancelTitle() const
{
    return showsSavedEdit() ? QStringLiteral("Close") : QStringLiteral("Cancel");
}

bool QueueEditorModel::canSave(bool connected, bool saving, const std::optional<QueuedRequest> &request)
{
    return connected && !saving && request && hasSavableEdit(*request) && !needsReview(request->status);
}

void QueueEditorModel::updateDraft(const QString &text)
{
    if (m_client)
        m_client->queue().updateQueuedEditDraft(m_requestID, text);
}

void QueueEditorModel::save()
{
    if (!m_client || m_saving)
        return;
    setSaving(true);
    setError({});
    detach([](QPointer<QueueEditorModel> self, QPointer<BridgeClient> client, QString id) -> QCoro::Task<void> {
        QString failure;
        try {
            co_await requireAlive(client)->queue().saveQueuedEdit(id);
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &error) {
            failure = describeError(error);
        }
        auto *model = requireAlive(self);
        if (failure.isEmpty()) {
            Q_EMIT model->saved();
        } else {
            model->setError(failure);
        }
        if (self)
            self->setSaving(false);
    }(this, m_client, m_requestID));
}

void QueueEditorModel::cancel()
{
    if (m_client && !showsSavedEdit())
        m_client->queue().cancelQueuedEdit(m_requestID);
}

void QueueEditorModel::setSaving(bool saving)
{
    if (m_saving == saving)
        return;
    m_saving = saving;
    Q_EMIT savingChanged();
    refreshCanSave();
}

void QueueEditorModel::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void QueueEditorModel::refreshCanSave()
{
    const bool can = canSave(m_client && m_client->connected(), m_saving, request());
    if (m_canSave == can)
        return;
    m_canSave = can;
    Q_EMIT canSaveChanged();
}
