#pragma once

#include "Core/Async.h"
#include "Core/RowListModel.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

class BridgeClient;

// One transfer job as the history shows it, read key by key.
struct TransferJob
{
    QString id;
    // The row's identity: the job's id, else its label.
    QString rowID;
    QString name;
    QString direction;
    QString status;
    QString message;

    static TransferJob fromJson(const QJsonObject &object);
    // "<direction> · <status>".
    QString statusLine() const;
    bool offersRetry() const { return status == QStringLiteral("registration-pending"); }
    bool operator==(const TransferJob &) const = default;
};

// The transfer jobs one bridge knows about. A load changes, inserts and removes rows by identity, so a
// job whose status moved repaints alone.
class TransferHistoryModel : public RowListModel<TransferJob>
{
    Q_OBJECT
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    enum Role
    {
        NameRole = Qt::UserRole + 1,
        StatusLineRole,
        MessageRole,
        RetryRole,
        RowIDRole,
    };
    // The bridge keeps a bounded history; more rows than this are not shown.
    static constexpr int maximumRows = 500;

    explicit TransferHistoryModel(BridgeClient *remote, QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    const QList<TransferJob> &jobs() const { return m_rows; }
    const QString &message() const { return m_message; }

    QCoro::Task<void> load(CancellationToken cancel = {});
    // Retries the job's registration, then reloads the list.
    QCoro::Task<void> retryRegistration(QString jobID);

Q_SIGNALS:
    void messageChanged();

private:
    void setMessage(const QString &message);

    QPointer<BridgeClient> m_remote;
    QString m_message;
};
