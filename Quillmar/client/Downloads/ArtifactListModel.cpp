#include "Downloads/ArtifactListModel.h"

QVariant ArtifactListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &artifact = at(index.row());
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
    syncRows(artifacts, [](const BuildArtifact &artifact) { return artifact.id; });
}
