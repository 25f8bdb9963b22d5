#pragma once

#include <QAbstractListModel>
#include <QJsonObject>
#include <QList>
#include <QString>

// The received reports of one bridge, one row per report id. A reload changes, inserts and removes
// rows, so a row that stays keeps whether it is open and the detail it has loaded.
class ReportMailboxModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        IDRole = Qt::UserRole + 1,
        TitleRole,
        SummaryRole,
        ProjectRole,
        StatusRole,
        CreatedRole,
        ExpandedRole,
        DetailRole,
    };

    struct Row
    {
        QJsonObject report;
        bool expanded = false;
        QString detail;
        bool detailFailed = false;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    const QList<Row> &rows() const { return m_rows; }
    void setReports(const QList<QJsonObject> &reports);
    int rowOf(const QString &id) const;
    void setExpanded(const QString &id, bool expanded);
    void setDetail(const QString &id, const QString &detail, bool failed);

    // "<app> · <kind> · Version <version> · Build <build>".
    static QString summary(const QJsonObject &report);
    // The project, or "Awaiting project mapping".
    static QString projectLine(const QJsonObject &report);
    static QString createdText(const QJsonObject &report);
    // The row's identity: "id" when not empty, else "app".
    static QString identity(const QJsonObject &object);

private:
    QList<Row> m_rows;
};
