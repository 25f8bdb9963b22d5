#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <algorithm>
#include <functional>

// A list model whose rows follow a wanted list with the fewest row signals: rows whose key left are
// removed, the others moved or inserted into place, and a row whose value changed is reported changed.
// A view keeps the widgets of unchanged rows, and a reload repaints only what moved.
template <typename Row> class RowListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    const QList<Row> &rowValues() const { return m_rows; }

protected:
    void syncRows(const QList<Row> &wanted, const std::function<QString(const Row &)> &key)
    {
        for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
            const auto rowKey = key(m_rows.at(row));
            if (std::none_of(wanted.cbegin(), wanted.cend(), [&](const Row &w) { return key(w) == rowKey; })) {
                beginRemoveRows({}, row, row);
                m_rows.removeAt(row);
                endRemoveRows();
            }
        }
        for (int row = 0; row < wanted.size(); ++row) {
            const auto &value = wanted.at(row);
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
        // Left over when the old list held a key more often than the wanted one.
        if (m_rows.size() > wanted.size()) {
            beginRemoveRows({}, int(wanted.size()), int(m_rows.size() - 1));
            m_rows.resize(wanted.size());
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
