#pragma once

#include "Queue/RowChanges.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>

// A list model whose rows are told apart by a key: replacing the list inserts, removes and changes only
// the rows that differ, so that a view keeps the widgets of the rows that stay.
template <typename T> class KeyedListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    const QList<T> &rows() const { return m_rows; }
    const T &at(int row) const { return m_rows.at(row); }

protected:
    // A second row with a key already listed is left out.
    template <typename KeyOf> void replaceRows(QList<T> rows, KeyOf keyOf)
    {
        QSet<QString> seen;
        rows.removeIf([&](const T &row) {
            const auto key = keyOf(row);
            if (seen.contains(key))
                return true;
            seen.insert(key);
            return false;
        });
        const auto changes = rowChanges(m_rows, rows, keyOf, [](const T &a, const T &b) { return a == b; });
        const auto byKey = [&](const QString &key) {
            return *std::find_if(rows.cbegin(), rows.cend(), [&](const T &row) { return keyOf(row) == key; });
        };
        for (const auto &change : changes) {
            switch (change.kind) {
            case OutboxChange::Kind::Removed:
                beginRemoveRows({}, change.row, change.row);
                m_rows.removeAt(change.row);
                endRemoveRows();
                break;
            case OutboxChange::Kind::Inserted:
                beginInsertRows({}, change.row, change.row);
                m_rows.insert(change.row, byKey(change.id));
                endInsertRows();
                break;
            case OutboxChange::Kind::Changed:
                m_rows[change.row] = byKey(change.id);
                Q_EMIT dataChanged(index(change.row), index(change.row));
                break;
            case OutboxChange::Kind::Reset:
                // The kept rows changed their order.
                beginResetModel();
                m_rows = rows;
                endResetModel();
                return;
            }
        }
        Q_ASSERT(m_rows == rows);
    }

private:
    QList<T> m_rows;
};
