#pragma once

#include <QString>
#include <functional>

class BridgeFleet;
class QWidget;
class Remote;

// Opens a window by its identifier ("bridge-setup", "requests", ...).
using OpenWindow = std::function<void(const QString &identifier)>;

// The screens of other subsystems that the machine screens host (the per-machine surfaces, the
// sections of the connection screen and of the Bridges tab). Each subsystem registers its own
// screen by the name its type has; the fleet's screens only ask for it by that name, so they do not
// depend on every subsystem's views.
namespace MachineScreens {
// Builds a screen for one machine's client (null for screens that show no single machine).
using Factory = std::function<QWidget *(BridgeFleet *fleet, Remote *remote, QWidget *parent)>;

void registerScreen(const QString &name, Factory factory);
bool isRegistered(const QString &name);
// The registered screen, or a placeholder that says which screen will appear there.
QWidget *create(const QString &name, BridgeFleet *fleet, Remote *remote, QWidget *parent);
} // namespace MachineScreens
