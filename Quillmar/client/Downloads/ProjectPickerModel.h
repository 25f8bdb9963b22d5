#pragma once

#include "Core/RowListModel.h"
#include "Downloads/ProjectGroups.h"

struct ProjectPickerEntry
{
    QString key;
    QString text;
    QString projectID;
    bool header = false;
    bool operator==(const ProjectPickerEntry &) const = default;
};

// The entries of the Downloads screen's project picker: "Choose a project" (the empty id), then each
// group's title followed by its projects. A new project list changes only the entries that differ.
class ProjectPickerModel : public RowListModel<ProjectPickerEntry>
{
    Q_OBJECT

public:
    enum Role
    {
        ProjectIDRole = Qt::UserRole + 1,
        HeaderRole,
    };

    explicit ProjectPickerModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void setGroups(const QList<ProjectGroup> &groups);
    // The row of the project's entry; the placeholder's (0) for an id not listed.
    int rowOf(const QString &projectID) const;
};
