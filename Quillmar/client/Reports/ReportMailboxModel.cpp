#include "ReportMailboxModel.h"

#include "Core/Json.h"

#include <QDateTime>
#include <QLocale>

namespace {
QString text(const QJsonObject &object, QStringView key)
{
    return jsonString(object, key).value_or(QString());
}
} // namespace

int ReportMailboxModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ReportMailboxModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const auto &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return text(row.report, u"title");
    case IDRole:
        return identity(row.report);
    case SummaryRole:
        return summary(row.report);
    case ProjectRole:
        return projectLine(row.report);
    case StatusRole:
        return text(row.report, u"status");
    case CreatedRole:
        return createdText(row.report);
    case ExpandedRole:
        return row.expanded;
    case DetailRole:
        return row.detail;
    default:
        return {};
    }
}

QString ReportMailboxModel::identity(const QJsonObject &object)
{
    const auto id = text(object, u"id");
    return id.isEmpty() ? text(object, u"app") : id;
}

QString ReportMailboxModel::summary(const QJsonObject &report)
{
    return text(report, u"app") + QStringLiteral(" \u00b7 ") + text(report, u"kind") +
           QStringLiteral(" \u00b7 Version ") + text(report, u"version") + QStringLiteral(" \u00b7 Build ") +
           text(report, u"build");
}

QString ReportMailboxModel::projectLine(const QJsonObject &report)
{
    const auto project = text(report, u"project");
    return project.isEmpty() ? QStringLiteral("Awaiting project mapping") : project;
}

QString ReportMailboxModel::createdText(const QJsonObject &report)
{
    const auto seconds = jsonDouble(report, u"created").value_or(0);
    const auto when = QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000)).toLocalTime();
    return QLocale().toString(when, QLocale::ShortFormat);
}

int ReportMailboxModel::rowOf(const QString &id) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (identity(m_rows.at(row).report) == id)
            return row;
    }
    return -1;
}

void ReportMailboxModel::setReports(const QList<QJsonObject> &reports)
{
    int row = 0;
    for (const auto &report : reports) {
        const auto id = identity(report);
        // Rows that are no longer listed from here on go.
        while (row < m_rows.size() &&
               std::none_of(reports.cbegin() + row, reports.cend(), [&](const QJsonObject &next) {
                   return identity(next) == identity(m_rows.at(row).report);
               })) {
            beginRemoveRows({}, row, row);
            m_rows.removeAt(row);
            endRemoveRows();
        }
        const auto found = rowOf(id);
        if (found >= row) {
            if (found != row) {
                beginMoveRows({}, found, found, {}, row);
                m_rows.move(found, row);
                endMoveRows();
            }
            if (m_rows.at(row).report != report) {
                m_rows[row].report = report;
                Q_EMIT dataChanged(index(row), index(row));
            }
        } else {
            beginInsertRows({}, row, row);
            m_rows.insert(row, Row{report, false, {}, false});
            endInsertRows();
        }
        ++row;
    }
    if (row < m_rows.size()) {
        beginRemoveRows({}, row, int(m_rows.size()) - 1);
        m_rows.remove(row, m_rows.size() - row);
        endRemoveRows();
    }
}

void ReportMailboxModel::setExpanded(const QString &id, bool expanded)
{
    const auto row = rowOf(id);
    if (row < 0 || m_rows.at(row).expanded == expanded)
        return;
    m_rows[row].expanded = expanded;
    Q_EMIT dataChanged(index(row), index(row), {ExpandedRole});
}

void ReportMailboxModel::setDetail(const QString &id, const QString &detail, bool failed)
{
    const auto row = rowOf(id);
    if (row < 0)
        return;
    m_rows[row].detail = detail;
    m_rows[row].detailFailed = failed;
    Q_EMIT dataChanged(index(row), index(row), {DetailRole});
}
