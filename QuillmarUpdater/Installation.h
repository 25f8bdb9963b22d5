#pragma once

#include <QString>

// Whether an app's copy is the user's to replace: a package manager's install (under /usr) and a Flatpak
// are updated by their own tools, and a folder the user cannot write is no one's to update from here.
namespace Installation {

bool userReplaceable(const QString &folder);
// The running program's own folder and whether it runs inside a Flatpak sandbox.
QString ownFolder();
bool insideFlatpak();

} // namespace Installation
