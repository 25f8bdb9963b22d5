#include "Downloads/ArtifactListModel.h"

#include "Queue/RowChanges.h"

#include <QSet>

int ArtifactListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_artifacts.size());
}

QVariant ArtifactListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &artifact = m_artifacts.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return artifact.name;
    case IdRole:
        return artifact.id;
    case LatestRole:
        return artifact.latest;
    case SummaryRole:
        return artifact.kindLabel();
    case ModifiedRole:
        return artifact.modified;
    case PathRole:
        return artifact.path;
    default:
        return {};
    }
}

QHash<int, QByteArray> ArtifactListModel::roleNames() const
{
    return {{Qt::DisplayRole, "name"},  {IdRole, "id"},    {LatestRole, "latest"}, {SummaryRole, "summary"},
            {ModifiedRole, "modified"}, {PathRole, "path"}};
}

void ArtifactListModel::setArtifacts(QList<BuildArtifact> artifacts)
{
    QSet<QString> seen;
    artifacts.removeIf([&seen](const BuildArtifact &artifact) {
        if (seen.contains(artifact.id))
            return true;
        seen.insert(artifact.id);
        return false;
    });
    const auto changes = rowChanges(
        m_artifacts, artifacts, [](const BuildArtifact &artifact) { return artifact.id; },
        [](const BuildArtifact &a, const BuildArtifact &b) { return a == b; });
    const auto byID = [&artifacts](const QString &id) {
        return *std::find_if(artifacts.cbegin(), artifacts.cend(),
                             [&id](const BuildArtifact &artifact) { return artifact.id == id; });
    };
    for (const auto &change : changes) {
        switch (change.kind) {
        case OutboxChange::Kind::Removed:
            beginRemoveRows({}, change.row, change.row);
            m_artifacts.removeAt(change.row);
            endRemoveRows();
            break;
        case OutboxChange::Kind::Inserted:
            beginInsertRows({}, change.row, change.row);
            m_artifacts.insert(change.row, byID(change.id));
            endInsertRows();
            break;
        case OutboxChange::Kind::Changed:
            m_artifacts[change.row] = byID(change.id);
            Q_EMIT dataChanged(index(change.row), index(change.row));
            break;
        case OutboxChange::Kind::Reset:
            // The kept rows changed their order: the catalogue came back sorted another way.
            beginResetModel();
            m_artifacts = artifacts;
            endResetModel();
            return;
        }
    }
    Q_ASSERT(m_artifacts == artifacts);
}
