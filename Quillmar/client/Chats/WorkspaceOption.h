#pragma once

#include <QString>

// One folder offered by the working-folder picker.
struct WorkspaceOption
{
    QString name;
    QString path;
    QString group;

    bool operator==(const WorkspaceOption &other) const = default;
};
