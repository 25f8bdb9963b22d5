#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Files shipped beside the program (the user guide, the bridge, the installer script). They are looked
// up each time they are needed, so a file removed while the program runs reads as missing.
namespace AppResources {

// Where resource files are looked for, in order: the installed "share/quillmar/resources" beside the
// program's folder, then the source tree's resources folder for a program run from its build folder.
QStringList searchFolders();
// Replaces the folders searched (tests); nullopt brings back the standard ones.
void setSearchFolders(std::optional<QStringList> folders);

// The absolute path of the named file in the first folder that holds it; empty when none does.
QString find(const QString &fileName);
// The absolute path of the named folder in the first folder that holds it; empty when none does.
QString findFolder(const QString &folderName);

} // namespace AppResources
