#pragma once

#include "Downloads/BuildArtifact.h"

#include "Core/RowListModel.h"

// The build list of the Downloads screen, one row per artifact keyed by its id: a reload inserts, removes
// and changes only the rows that differ.
class ArtifactListModel : public RowListModel<BuildArtifact>
{
    Q_OBJECT

public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        LatestRole,
        SummaryRole,
        ModifiedRole,
        PathRole,
    };

    using RowListModel::RowListModel;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<BuildArtifact> &artifacts() const { return rowValues(); }
    // A second entry with an id already listed is left out: rows are told apart by id.
    void setArtifacts(QList<BuildArtifact> artifacts);
};
