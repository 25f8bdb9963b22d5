#pragma once

#include <QString>
#include <QStringList>

// The project groups that the project form and the transfer sheet offer, and the folder root that the
// sheet proposes a destination under when the destination bridge names no folder for the group.
namespace TransferSettings {
// Three names in a fixed order; the second is the default.
inline const QStringList groupNames{QStringLiteral("Work"), QStringLiteral("Personal"), QStringLiteral("Experiments")};
inline const QString defaultGroup = QStringLiteral("Personal");
// Absolute, ending in "/".
inline const QString folderRoot = QStringLiteral("/home/Shared/Quillmar Projects/");
} // namespace TransferSettings
