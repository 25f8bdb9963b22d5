#pragma once

#include "Downloads/ProjectGroups.h"

#include <QAbstractListModel>

// The entries of the Downloads screen's project picker: "Choose a project" (the empty id), then each
// group's title followed by its projects. A new project list changes only the entries that differ.
class ProjectPickerModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        ProjectIDRole = Qt::UserRole + 1,
        HeaderRole,
    };

    explicit ProjectPickerModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void setGroups(const QList<ProjectGroup> &groups);
    // The row of the project's entry; the placeholder's (0) for an id not listed.
    int rowOf(const QString &projectID) const;

private:
    struct Entry
    {
        QString key;
        QString text;
        QString projectID;
        bool header = false;
        bool operator==(const Entry &) const = default;
    };

    QList<Entry> m_entries;
};
