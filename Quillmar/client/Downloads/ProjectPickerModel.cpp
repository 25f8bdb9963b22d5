#include "Downloads/ProjectPickerModel.h"

ProjectPickerModel::ProjectPickerModel(QObject *parent) : RowListModel(parent)
{
    m_rows.append({QStringLiteral("choose"), QStringLiteral("Choose a project"), QString(), false});
}

QVariant ProjectPickerModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &entry = m_rows.at(index.row());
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
    return m_rows.at(index.row()).header ? Qt::NoItemFlags : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void ProjectPickerModel::setGroups(const QList<ProjectGroup> &groups)
{
    QList<ProjectPickerEntry> after{m_rows.first()};
    for (const auto &group : groups) {
        after.append({QStringLiteral("group:") + group.name, group.name, QString(), true});
        for (const auto &project : group.projects)
            after.append({QStringLiteral("project:") + project.id, project.name, project.id, false});
    }
    // A project id the bridge lists twice is one entry, the first.
    syncRows(after, [](const ProjectPickerEntry &entry) { return entry.key; });
}

int ProjectPickerModel::rowOf(const QString &projectID) const
{
    if (projectID.isEmpty())
        return 0;
    for (int row = 1; row < m_rows.size(); ++row) {
        if (!m_rows.at(row).header && m_rows.at(row).projectID == projectID)
            return row;
    }
    return 0;
}
