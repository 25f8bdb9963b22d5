#include "Downloads/ProjectPickerModel.h"

#include "Queue/RowChanges.h"

#include <QSet>

ProjectPickerModel::ProjectPickerModel(QObject *parent) : QAbstractListModel(parent)
{
    m_entries.append({QStringLiteral("choose"), QStringLiteral("Choose a project"), QString(), false});
}

int ProjectPickerModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant ProjectPickerModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return entry.text;
    case ProjectIDRole:
        return entry.projectID;
    case HeaderRole:
        return entry.header;
    default:
        return {};
    }
}

Qt::ItemFlags ProjectPickerModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // A group's title heads its entries and cannot be chosen.
    return m_entries.at(index.row()).header ? Qt::NoItemFlags : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void ProjectPickerModel::setGroups(const QList<ProjectGroup> &groups)
{
    QList<Entry> after{m_entries.first()};
    QSet<QString> keys;
    for (const auto &group : groups) {
        after.append({QStringLiteral("group:") + group.name, group.name, QString(), true});
        for (const auto &project : group.projects) {
            // A project id the bridge lists twice is one entry.
            const auto key = QStringLiteral("project:") + project.id;
            if (keys.contains(key))
                continue;
            keys.insert(key);
            after.append({key, project.name, project.id, false});
        }
    }
    const auto changes = rowChanges(
        m_entries, after, [](const Entry &entry) { return entry.key; },
        [](const Entry &a, const Entry &b) { return a == b; });
    const auto entryOf = [&after](const QString &key) {
        return *std::find_if(after.cbegin(), after.cend(), [&key](const Entry &entry) { return entry.key == key; });
    };
    for (const auto &change : changes) {
        switch (change.kind) {
        case OutboxChange::Kind::Removed:
            beginRemoveRows({}, change.row, change.row);
            m_entries.removeAt(change.row);
            endRemoveRows();
            break;
        case OutboxChange::Kind::Inserted:
            beginInsertRows({}, change.row, change.row);
            m_entries.insert(change.row, entryOf(change.id));
            endInsertRows();
            break;
        case OutboxChange::Kind::Changed:
            m_entries[change.row] = entryOf(change.id);
            Q_EMIT dataChanged(index(change.row), index(change.row));
            break;
        case OutboxChange::Kind::Reset:
            // Entries kept moved: the groups came in another order.
            beginResetModel();
            m_entries = after;
            endResetModel();
            return;
        }
    }
}

int ProjectPickerModel::rowOf(const QString &projectID) const
{
    if (projectID.isEmpty())
        return 0;
    for (int row = 1; row < m_entries.size(); ++row) {
        if (!m_entries.at(row).header && m_entries.at(row).projectID == projectID)
            return row;
    }
    return 0;
}
