#pragma once

#include <QJsonObject>

class DesktopSystem;

namespace DesktopControl {

// "idle-status": whether the desktop application runs and looks idle; never fails.
QJsonObject idleStatus(DesktopSystem &system);
// "quit-idle": asks an idle application that the caller knows to quit normally.
QJsonObject quitIdle(const QJsonObject &request, DesktopSystem &system);

} // namespace DesktopControl
