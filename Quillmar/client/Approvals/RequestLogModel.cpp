#include "Approvals/RequestLogModel.h"

#include "BridgeClient/BridgeClient.h"
#include "BridgeClient/BuildGate.h"
#include "Core/Async.h"
#include "Core/ClientBuild.h"
#include "Core/Json.h"
#include "Core/Observable.h"

#include <QJsonDocument>

const QString RequestLogModel::olderBridgeMessage =
    QStringLiteral("The running bridge is older than build 23. Restart the bridge after current work finishes to "
                   "load the new request handlers and log.");

RequestLogRow RequestLogRow::fromJson(const QJsonObject &row)
{
    RequestLogRow read;
    read.method = jsonString(row, u"method").value_or(QString());
    read.needsSupport = jsonInteger(row, u"unsupported").value_or(0) > 0;
    read.count = jsonInteger(row, u"count").value_or(0);
    read.mode = jsonString(row, u"mode").value_or(QString());
    if (read.mode.isEmpty())
        read.mode = QStringLiteral("standard");
    read.reason = jsonString(row, u"reason").value_or(QString());
    // QJsonObject keeps its keys sorted, and the writer gives UTF-8.
    read.shape = QString::fromUtf8(
                     QJsonDocument(jsonObject(row, u"shape").value_or(QJsonObject())).toJson(QJsonDocument::Indented))
                     .trimmed();
    return read;
}

QString RequestLogRow::statusText() const
{
    return needsSupport ? QStringLiteral("Needs support") : QStringLiteral("Handled by this build");
}

QString RequestLogRow::observedText() const
{
    return QStringLiteral("Observed: %1 \u00b7 Mode: %2").arg(count).arg(mode);
}

RequestLogModel::RequestLogModel(BridgeClient *remote, QObject *parent) : RowListModel(parent), m_remote(remote)
{
    if (m_remote)
        connect(m_remote, &BridgeClient::bridgeBuildChanged, this, &RequestLogModel::bridgeBuildChanged);
}

QVariant RequestLogModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case MethodRole:
        return row.method;
    case NeedsSupportRole:
        return row.needsSupport;
    case StatusRole:
        return row.statusText();
    case ObservedRole:
        return row.observedText();
    case ReasonRole:
        return row.reason;
    case ShapeRole:
        return row.shape;
    default:
        return {};
    }
}

QHash<int, QByteArray> RequestLogModel::roleNames() const
{
    return {{MethodRole, "method"}, {NeedsSupportRole, "needsSupport"},
            {StatusRole, "status"}, {ObservedRole, "observed"},
            {ReasonRole, "reason"}, {ShapeRole, "shape"}};
}

QString RequestLogModel::clientBuildLine() const
{
    return QStringLiteral("Client build ") + clientBuild();
}

QString RequestLogModel::bridgeBuildLine() const
{
    return QStringLiteral("Running bridge build ") + (m_remote ? m_remote->bridgeBuild() : QString());
}

QCoro::Task<void> RequestLogModel::load(CancellationToken cancel)
{
    QPointer<RequestLogModel> self(this);
    QPointer<BridgeClient> remote = m_remote;
    setLoading(true);
    setMessage(QString());
    try {
        const auto health =
            co_await requireAlive(remote)->request(QStringLiteral("/health"), std::nullopt, std::nullopt, cancel);
        // Stored before the check, also when empty, as the handshake stores it.
        const auto build = jsonString(health, u"build").value_or(QString());
        requireAlive(remote)->setBridgeBuild(build);
        if (!bridgeBuildAtLeast(build, minimumBuild)) {
            requireAlive(self)->setMessage(olderBridgeMessage);
            self->setLoading(false);
            co_return;
        }
        const auto log = co_await requireAlive(remote)->request(QStringLiteral("/diagnostics/requests"), std::nullopt,
                                                                std::nullopt, cancel);
        QList<RequestLogRow> rows;
        for (const auto &row : jsonObjects(log, u"rows")) {
            if (rows.size() == maximumRows)
                break;
            rows.append(RequestLogRow::fromJson(row));
        }
        requireAlive(self)->setRows(std::move(rows));
        if (const auto failure = jsonString(log, u"loggingError"); failure && !failure->isEmpty())
            self->setMessage(*failure);
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        requireAlive(self)->setMessage(describeError(error));
    }
    requireAlive(self)->setLoading(false);
}

void RequestLogModel::setRows(QList<RequestLogRow> rows)
{
    replaceRows(rows);
}

void RequestLogModel::setMessage(const QString &message)
{
    assignProperty(this, m_message, message, &RequestLogModel::messageChanged);
}

void RequestLogModel::setLoading(bool loading)
{
    assignProperty(this, m_loading, loading, &RequestLogModel::loadingChanged);
}
