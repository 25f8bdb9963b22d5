#include "IOSInstalls/JsonRowsList.h"

#include "IOSInstalls/OtherIOSInstallerModel.h"

#include <QAbstractItemModel>
#include <QVBoxLayout>

JsonRowsList::JsonRowsList(QAbstractItemModel *model, Make make, Fill fill, QWidget *parent)
    : QWidget(parent), m_model(model), m_make(std::move(make)), m_fill(std::move(fill)),
      m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(10);
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { insert(first, last); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        for (int row = last; row >= first; --row)
            delete m_rows.takeAt(row);
    });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                for (int row = topLeft.row(); row <= bottomRight.row() && row < m_rows.size(); ++row)
                    m_fill(m_rows.at(row), objectAt(row));
            });
    connect(model, &QAbstractItemModel::modelReset, this, &JsonRowsList::rebuild);
    connect(model, &QAbstractItemModel::layoutChanged, this, &JsonRowsList::rebuild);
    connect(model, &QAbstractItemModel::rowsMoved, this, &JsonRowsList::rebuild);
    insert(0, model->rowCount() - 1);
}

QJsonObject JsonRowsList::objectAt(int row) const
{
    return m_model ? m_model->index(row, 0).data(JsonRowsModel::ObjectRole).toJsonObject() : QJsonObject();
}

void JsonRowsList::insert(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        auto *widget = m_make();
        m_rows.insert(row, widget);
        m_column->insertWidget(row, widget);
        m_fill(widget, objectAt(row));
    }
}

void JsonRowsList::rebuild()
{
    qDeleteAll(m_rows);
    m_rows.clear();
    if (m_model)
        insert(0, m_model->rowCount() - 1);
}

void JsonRowsList::refill()
{
    for (int row = 0; row < m_rows.size(); ++row)
        m_fill(m_rows.at(row), objectAt(row));
}
