#include "Projects/RowWidgets.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QVBoxLayout>
#include <QWidget>

namespace {
const char *const keyProperty = "rowKey";
}

RowWidgets::RowWidgets(QAbstractItemModel *model, QVBoxLayout *column, int keyRole, Make make, Show show,
                       QObject *parent)
    : QObject(parent), m_model(model), m_column(column), m_keyRole(keyRole), m_make(std::move(make)),
      m_show(std::move(show))
{
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { insert(first, last); });
    connect(model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) { remove(first, last); });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to) { change(from.row(), to.row()); });
    connect(model, &QAbstractItemModel::rowsMoved, this, &RowWidgets::reorder);
    connect(model, &QAbstractItemModel::layoutChanged, this, &RowWidgets::reorder);
    connect(model, &QAbstractItemModel::modelReset, this, &RowWidgets::reorder);
    insert(0, model->rowCount() - 1);
}

void RowWidgets::insert(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        const auto index = m_model->index(row, 0);
        auto *widget = m_make(index);
        widget->setProperty(keyProperty, index.data(m_keyRole));
        m_widgets.insert(row, widget);
        m_column->insertWidget(row, widget);
        m_show(widget, index);
    }
}

void RowWidgets::remove(int first, int last)
{
    for (int row = last; row >= first && row < m_widgets.size(); --row)
        delete m_widgets.takeAt(row);
}

void RowWidgets::change(int first, int last)
{
    for (int row = first; row <= last && row < m_widgets.size(); ++row)
        m_show(m_widgets.at(row), m_model->index(row, 0));
}

void RowWidgets::reorder()
{
    QMultiHash<QString, QWidget *> held;
    for (auto *widget : std::as_const(m_widgets))
        held.insert(widget->property(keyProperty).toString(), widget);
    QList<QWidget *> ordered;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const auto index = m_model->index(row, 0);
        const auto key = index.data(m_keyRole).toString();
        QWidget *widget = held.take(key);
        if (!widget) {
            widget = m_make(index);
            widget->setProperty(keyProperty, key);
        }
        ordered.append(widget);
    }
    for (auto *widget : held)
        delete widget;
    m_widgets = ordered;
    for (int row = 0; row < m_widgets.size(); ++row) {
        m_column->removeWidget(m_widgets.at(row));
        m_column->insertWidget(row, m_widgets.at(row));
        m_show(m_widgets.at(row), m_model->index(row, 0));
    }
}
