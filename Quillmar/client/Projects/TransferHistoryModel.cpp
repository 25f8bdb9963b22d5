#include "Projects/TransferHistoryModel.h"

#include "BridgeClient/BridgeClient.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Queue/RequestRowID.h"

TransferJob TransferJob::fromJson(const QJsonObject &object)
{
    TransferJob job;
    job.id = jsonString(object, u"id").value_or(QString());
    job.rowID = requestRowID(object);
    job.name = jsonString(object, u"name").value_or(QString());
    job.direction = jsonString(object, u"direction").value_or(QString());
    job.status = jsonString(object, u"status").value_or(QString());
    job.message = jsonString(object, u"message").value_or(QString());
    return job;
}

QString TransferJob::statusLine() const
{
    return direction + QStringLiteral(" \u00b7 ") + status;
}

TransferHistoryModel::TransferHistoryModel(BridgeClient *remote, QObject *parent)
    : RowListModel(parent), m_remote(remote)
{}

QVariant TransferHistoryModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &job = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return job.name;
    case StatusLineRole:
        return job.statusLine();
    case MessageRole:
        return job.message;
    case RetryRole:
        return job.offersRetry();
    case RowIDRole:
        return job.rowID;
    default:
        return {};
    }
}

QCoro::Task<void> TransferHistoryModel::load(CancellationToken cancel)
{
    QPointer<TransferHistoryModel> self(this);
    try {
        const auto reply =
            co_await requireAlive(m_remote)->request(QStringLiteral("/transfers"), std::nullopt, std::nullopt, cancel);
        QList<TransferJob> jobs;
        for (const auto &object : jsonObjects(reply, u"jobs")) {
            if (jobs.size() == maximumRows)
                break;
            jobs.append(TransferJob::fromJson(object));
        }
        requireAlive(self)->syncRows(jobs, [](const TransferJob &job) { return job.rowID; });
        self->setMessage(QString());
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        requireAlive(self)->setMessage(describeError(error));
    }
}

QCoro::Task<void> TransferHistoryModel::retryRegistration(QString jobID)
{
    QPointer<TransferHistoryModel> self(this);
    QJsonObject body;
    body.insert(QStringLiteral("action"), QStringLiteral("retry-registration"));
    body.insert(QStringLiteral("id"), jobID);
    try {
        co_await requireAlive(m_remote)->request(QStringLiteral("/transfers"), body, 120.0);
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        requireAlive(self)->setMessage(describeError(error));
        co_return;
    }
    co_await requireAlive(self)->load();
}

void TransferHistoryModel::setMessage(const QString &message)
{
    assignProperty(this, m_message, message, &TransferHistoryModel::messageChanged);
}
