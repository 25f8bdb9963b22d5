#pragma once

#include "Core/Async.h"
#include "Core/RowListModel.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

class BridgeClient;

// One entry of a bridge's request compatibility log, read key by key.
struct RequestLogRow
{
    QString method;
    // "unsupported" is an integer above zero; any other value or type reads as handled.
    bool needsSupport = false;
    qint64 count = 0;
    QString mode;
    QString reason;
    // The parameter shape as sorted, indented JSON text.
    QString shape;

    static RequestLogRow fromJson(const QJsonObject &row);
    // "Needs support" or "Handled by this build".
    QString statusText() const;
    // "Observed: <count> · Mode: <mode>".
    QString observedText() const;

    bool operator==(const RequestLogRow &) const = default;
};

// The request compatibility log of one bridge: its rows in the bridge's order, the outcome line of the
// last load and the build numbers. A load changes the rows in place, so that a refresh repaints only
// the rows that changed.
class RequestLogModel : public RowListModel<RequestLogRow>
{
    Q_OBJECT
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    enum Role
    {
        MethodRole = Qt::UserRole + 1,
        NeedsSupportRole,
        StatusRole,
        ObservedRole,
        ReasonRole,
        ShapeRole,
    };

    // The first bridge build that keeps the log.
    static constexpr int minimumBuild = 23;
    // The bridge keeps this many recent requests; more rows than that are not shown.
    static constexpr int maximumRows = 1000;
    static const QString olderBridgeMessage;

    explicit RequestLogModel(BridgeClient *remote, QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<RequestLogRow> &rows() const { return m_rows; }
    const QString &message() const { return m_message; }
    bool loading() const { return m_loading; }
    // "No requests have been logged yet." shows only with nothing else to show.
    bool showsEmptyNote() const { return m_rows.isEmpty() && !m_loading && m_message.isEmpty(); }
    QString clientBuildLine() const;
    QString bridgeBuildLine() const;

    // Checks the bridge's build, then reads its log. Failures show as the message; rows stay as they were.
    QCoro::Task<void> load(CancellationToken cancel = {});
    // Changes, inserts and removes rows so that the list becomes `rows`.
    void setRows(QList<RequestLogRow> rows);

Q_SIGNALS:
    void messageChanged();
    void loadingChanged();
    // The client's bridge build, which the versions line shows.
    void bridgeBuildChanged();

private:
    void setMessage(const QString &message);
    void setLoading(bool loading);

    QPointer<BridgeClient> m_remote;
    QString m_message;
    bool m_loading = false;
};
