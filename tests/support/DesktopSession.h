#pragma once

// What a desktop test needs before its first window: a virtual display and a private session bus, which
// starts the accessibility bus on demand as a desktop's does.

#include "PrivateSessionBus.h"
#include "XvfbDisplay.h"

#include <memory>
#include <optional>

// Why the session could not start, or nothing when both run.
inline std::optional<QString> startDesktopSession(std::unique_ptr<XvfbDisplay> &display,
                                                  std::unique_ptr<PrivateSessionBus> &bus)
{
    display = std::make_unique<XvfbDisplay>();
    if (display->name().isEmpty())
        return display->failure();
    bus = std::make_unique<PrivateSessionBus>();
    if (!bus->start())
        return QStringLiteral("dbus-daemon is not installed (scripts/setup installs it).");
    return std::nullopt;
}
