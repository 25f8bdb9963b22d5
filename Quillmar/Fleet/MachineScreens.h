#pragma once

#include "App/Screens.h"

#include <QString>
#include <functional>

class BridgeFleet;
class QWidget;
class Remote;

// The screens of other subsystems that take one machine's client: the per-machine surfaces, the
// sections and links of the connection screen, and the background push settings. Each subsystem registers its own
// screen by the name its type has; the fleet's screens only ask for it by that name, so they do not
// depend on every subsystem's views.
namespace MachineScreens {
// Builds a screen for one machine's client (null for screens that show no single machine).
using Factory = std::function<QWidget *(BridgeFleet *fleet, Remote *remote, QWidget *parent)>;

// An empty factory removes the screen again.
void registerScreen(const QString &name, Factory factory);
bool isRegistered(const QString &name);
// The registered screen, or a placeholder that says which screen will appear there.
QWidget *create(const QString &name, BridgeFleet *fleet, Remote *remote, QWidget *parent);
} // namespace MachineScreens
