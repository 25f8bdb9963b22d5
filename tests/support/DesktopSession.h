#pragma once

// What a desktop test needs before its first window: a virtual display and a private session bus, which
// starts the accessibility bus on demand as a desktop's does.

#include "Platform/X11DesktopSystem.h"
#include "PrivateSessionBus.h"
#include "WaitBound.h"
#include "XvfbDisplay.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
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

// One request to `quillmar --codex-ui` on the test display and bus, with the test windows as the
// application it controls and no desktop of the machine's own to pick a session type or link opener.
struct CodexUIRun
{
    // -1 when the mode did not start or end in time.
    int status = -1;
    QByteArray output;
    QByteArray errors;
    QJsonObject reply;
};

inline CodexUIRun runCodexUI(const XvfbDisplay &display, const PrivateSessionBus &bus, const QJsonObject &request)
{
    QProcess mode;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    environment.insert(QString::fromLatin1(X11DesktopSystem::applicationClassVariable),
                       QStringLiteral("QuillmarTestWindow"));
    // The generic link opener, which asks xdg-mime for the handler of the test's folders.
    for (const auto *name : {"XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "BROWSER"})
        environment.remove(QString::fromLatin1(name));
    mode.setProcessEnvironment(environment);
    mode.start(QStringLiteral(QUILLMAR_EXECUTABLE), {QStringLiteral("--codex-ui")});
    CodexUIRun result;
    if (!mode.waitForStarted(TestWait::hang))
        return result;
    mode.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    mode.closeWriteChannel();
    if (!mode.waitForFinished(TestWait::hang))
        return result;
    result.status = mode.exitCode();
    result.output = mode.readAllStandardOutput();
    result.errors = mode.readAllStandardError();
    result.reply = QJsonDocument::fromJson(result.output).object();
    return result;
}
