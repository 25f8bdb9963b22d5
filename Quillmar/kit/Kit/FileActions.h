#pragma once

#include <QDBusConnection>
#include <QString>

// What the desktop offers for one file on this computer.
namespace FileActions {

// Selects the file in the file manager (the freedesktop FileManager1 service on `bus`); where no file
// manager answers, opens the folder that holds it instead. Returns at once.
void reveal(const QString &path, const QDBusConnection &bus = QDBusConnection::sessionBus());

// Puts the file on the clipboard as a file (text/uri-list), ready to paste into a file manager.
void copyFile(const QString &path);

} // namespace FileActions
