#pragma once

#include "Platform/DesktopSystem.h"

#include <QJsonObject>
#include <optional>

namespace DesktopControl {

// A popup of the desktop application as the user reviews it, and its buttons in the same order.
struct QuitPopup
{
    QJsonObject description;
    QList<AccessibleElement> buttons;
};

// "quit-dialog" (describe) and "confirm-quit-dialog" (press the reviewed button).
QJsonObject handleQuitDialog(const QJsonObject &request, bool confirm, DesktopSystem &system);
// The application's sheet, dialog or modal window; nothing when it shows none.
std::optional<QuitPopup> inspectQuitPopup(DesktopSystem &system, const DesktopApplication &application);
// Throws unless the request's "files" still match the session files on disk.
void verifyWriterProof(const QJsonObject &request);
// Waits up to about 4 seconds for the process to end; whether it did.
bool waitForTermination(DesktopSystem &system, qint64 pid);

} // namespace DesktopControl
