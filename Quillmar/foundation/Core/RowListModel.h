#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <algorithm>

// A list model whose rows follow a wanted list with the fewest row signals: rows whose key left are
// removed, the others moved or inserted into place, and a row whose value changed is reported changed.
// A view keeps the widgets of unchanged rows, and a reload repaints only what moved.
template <typename Row> class RowListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    const QList<Row> &rowValues() const { return m_rows; }
    const Row &at(int row) const { return m_rows.at(row); }

protected:
    // Rows are told apart by `key`: a second wanted row with a key already listed is left out.
    template <typename KeyOf> void syncRows(const QList<Row> &wanted, KeyOf key)
    {
        QSet<QString> keys;
        QList<Row> unique;
        unique.reserve(wanted.size());
        for (const auto &value : wanted) {
            const auto wantedKey = key(value);
            if (keys.contains(wantedKey))
                continue;
            keys.insert(wantedKey);
            unique.append(value);
        }
        for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
            if (!keys.contains(key(m_rows.at(row)))) {
                beginRemoveRows({}, row, row);
                m_rows.removeAt(row);
                endRemoveRows();
            }
        }
        for (int row = 0; row < unique.size(); ++row) {
            const auto &value = unique.at(row);
            const auto wantedKey = key(value);
            int found = -1;
            for (int at = row; at < m_rows.size(); ++at) {
                if (key(m_rows.at(at)) == wantedKey) {
                    found = at;
                    break;
                }
            }
            if (found < 0) {
                beginInsertRows({}, row, row);
                m_rows.insert(row, value);
                endInsertRows();
                continue;
            }
            if (found != row) {
                beginMoveRows({}, found, found, {}, row);
                m_rows.move(found, row);
                endMoveRows();
            }
            if (!(m_rows.at(row) == value)) {
                m_rows[row] = value;
                Q_EMIT dataChanged(index(row), index(row));
            }
        }
        // Left over when the old list, taken by position, held a key more than once.
        if (m_rows.size() > unique.size()) {
            beginRemoveRows({}, int(unique.size()), int(m_rows.size() - 1));
            m_rows.resize(unique.size());
            endRemoveRows();
        }
    }

    // Takes the rows position by position, for lists with no key: the longer list's tail is inserted or
    // removed, and a shared row that differs (every shared row with `reportEachRow`) is reported changed.
    void replaceRows(const QList<Row> &rows, bool reportEachRow = false)
    {
        const auto shared = std::min(m_rows.size(), rows.size());
        for (qsizetype row = 0; row < shared; ++row) {
            if (!reportEachRow && m_rows.at(row) == rows.at(row))
                continue;
            m_rows[row] = rows.at(row);
            Q_EMIT dataChanged(index(int(row)), index(int(row)));
        }
        if (rows.size() > m_rows.size()) {
            beginInsertRows({}, int(m_rows.size()), int(rows.size() - 1));
            m_rows.append(rows.sliced(m_rows.size()));
            endInsertRows();
        } else if (rows.size() < m_rows.size()) {
            beginRemoveRows({}, int(rows.size()), int(m_rows.size() - 1));
            m_rows.resize(rows.size());
            endRemoveRows();
        }
    }

    // Appends the rows at the end.
    void appendRows(const QList<Row> &rows)
    {
        if (rows.isEmpty())
            return;
        beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + rows.size() - 1));
        m_rows.append(rows);
        endInsertRows();
    }

    QList<Row> m_rows;
};
