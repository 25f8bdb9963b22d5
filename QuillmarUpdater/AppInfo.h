#pragma once

#include <QString>

// What an app that links the report module tells it about itself before it starts: its identifier
// names its own report folder, the rest goes into every report and the update check.
struct AppInfo
{
    QString identifier; // empty: "unknown.app"
    QString version;
    QString build;
    QString displayName;
    QString feedURL;   // empty unless the build sets one
    QString publicKey; // empty unless the build sets one
};
