#pragma once

#include <QByteArray>
#include <QString>

// Files and folders only their owner may read: folders 0700, files created 0600 from the start.
namespace PrivateFiles {

// Creates the folder and any missing parents.
bool makePath(const QString &path);
// Writes aside, then moves into place.
bool writeAtomically(const QString &path, const QByteArray &bytes);
bool append(const QString &path, const QByteArray &bytes);

} // namespace PrivateFiles
