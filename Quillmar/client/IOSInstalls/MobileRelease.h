#pragma once

#include <QString>

// The verified companion app build to install: its "Quillmar.app" folder, version and build.
struct MobileRelease
{
    QString app;
    QString version;
    QString build;

    bool operator==(const MobileRelease &) const = default;
};
