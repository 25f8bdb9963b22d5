#pragma once

#include <QString>

// Where the application keeps files: the data folder stands for "Application Support", the cache
// folder for "Caches"; the folder names below them are used unchanged ("Quillmar/Host", ...).
namespace AppPaths {
QString home();
QString applicationSupport(); // $XDG_DATA_HOME, else ~/.local/share
QString caches();             // $XDG_CACHE_HOME, else ~/.cache
QString config();             // $XDG_CONFIG_HOME, else ~/.config
QString runtime();            // $XDG_RUNTIME_DIR, else the temporary folder

// A path as the user reads it: "~/..." below the home folder, otherwise unchanged.
QString shown(const QString &path);

// Creates the folder (and its parents) with the given mode on the last component; true when it exists.
bool makePrivateFolder(const QString &path, int mode = 0700);
} // namespace AppPaths
