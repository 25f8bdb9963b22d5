#pragma once

#include "BridgeClient/Project.h"

#include <QList>
#include <QString>
#include <QStringList>

// One titled section of the Downloads screen's project picker.
struct ProjectGroup
{
    QString name;
    QList<Project> projects;

    bool operator==(const ProjectGroup &other) const = default;
};

// The bridge's projects in titled groups: each desktop project heads a group with the folders below it,
// a project with a group of its own goes under that title, the rest under "Other project folders", which
// comes last. A desktop project at `volumeRoot` claims no folders; an empty root names no folder.
QList<ProjectGroup> projectGroups(const QList<Project> &projects, const QString &volumeRoot = {});

// The group titles in picker order: localized standard order, "Other project folders" last.
QStringList sortProjectGroups(QStringList titles);
