#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <algorithm>

// One change of a list by row, in the order the changes apply: a row index is valid in the list as it
// is after the changes before it. A reset replaces the whole list.
struct OutboxChange
{
    enum class Kind
    {
        Inserted,
        Removed,
        Changed,
        Reset,
    };
    Kind kind;
    int row = -1;
    QString id;

    bool operator==(const OutboxChange &) const = default;
};

// The row changes that turn one list into the next, rows matched by their key: removals from the last
// row up, then inserts and changes in the new order; a reset when rows kept in both changed their order.
template <typename T, typename KeyOf, typename Same>
QList<OutboxChange> rowChanges(const QList<T> &before, const QList<T> &after, KeyOf keyOf, Same same)
{
    QHash<QString, qsizetype> afterRows;
    for (qsizetype row = 0; row < after.size(); ++row)
        afterRows.insert(keyOf(after.at(row)), row);
    QList<OutboxChange> changes;
    QList<T> kept;
    for (qsizetype row = before.size() - 1; row >= 0; --row) {
        if (!afterRows.contains(keyOf(before.at(row))))
            changes.append({OutboxChange::Kind::Removed, int(row), keyOf(before.at(row))});
    }
    for (const auto &item : before) {
        if (afterRows.contains(keyOf(item)))
            kept.append(item);
    }
    qsizetype next = 0;
    for (qsizetype row = 0; row < after.size(); ++row) {
        const auto &item = after.at(row);
        const auto key = keyOf(item);
        if (next < kept.size() && keyOf(kept.at(next)) == key) {
            if (!same(kept.at(next), item))
                changes.append({OutboxChange::Kind::Changed, int(row), key});
            ++next;
            continue;
        }
        const bool keptElsewhere =
            std::any_of(kept.cbegin() + next, kept.cend(), [&](const T &each) { return keyOf(each) == key; });
        if (keptElsewhere)
            return {{OutboxChange::Kind::Reset, -1, QString()}};
        changes.append({OutboxChange::Kind::Inserted, int(row), key});
    }
    return changes;
}
