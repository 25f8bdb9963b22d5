#pragma once

#include <QString>
#include <functional>
#include <optional>

// The windows of the application, each opened by its identifier through the window router.
enum class WindowID
{
    Main,
    About,
    Requests,
    BridgeControls,
    BridgeSetup,
    RegistrationStatus,
    RegistrationPublisher,
    Settings
};

// The identifier a window has in links and in the scene list ("main", "bridge-setup", ...).
QString windowIdentifier(WindowID window);
// The window an identifier names; nothing for any other text (the match is exact).
std::optional<WindowID> windowID(const QString &identifier);

// Opens a window by its identifier.
using OpenWindow = std::function<void(WindowID window)>;
