#include "App/WindowID.h"

#include <array>
#include <utility>

namespace {
const std::array<std::pair<WindowID, const char *>, 8> identifiers{{
    {WindowID::Main, "main"},
    {WindowID::About, "about"},
    {WindowID::Requests, "requests"},
    {WindowID::BridgeControls, "bridge-controls"},
    {WindowID::BridgeSetup, "bridge-setup"},
    {WindowID::RegistrationStatus, "registration-status"},
    {WindowID::RegistrationPublisher, "registration-publisher"},
    {WindowID::Settings, "settings"},
}};
} // namespace

QString windowIdentifier(WindowID window)
{
    for (const auto &[id, identifier] : identifiers) {
        if (id == window)
            return QString::fromLatin1(identifier);
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<WindowID> windowID(const QString &identifier)
{
    for (const auto &[id, text] : identifiers) {
        if (identifier == QLatin1String(text))
            return id;
    }
    return std::nullopt;
}
