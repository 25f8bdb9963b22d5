#pragma once

#include "Core/QuillmarError.h"
#include "Platform/DesktopSystem.h"

#include <QByteArray>
#include <QJsonObject>
#include <optional>

// The "--codex-ui" mode: one JSON request in, one action on the desktop application, one JSON result out.
namespace DesktopControl {

// The one error of the desktop-control actions.
QuillmarError error(const QString &message);

// Request arguments converted exactly; a value of another type reads as absent.
std::optional<bool> boolArgument(const QJsonObject &request, QStringView key);
std::optional<qint64> integerArgument(const QJsonObject &request, QStringView key);
std::optional<double> numberArgument(const QJsonObject &request, QStringView key);

// The desktop application, or the error that says it is not running.
DesktopApplication requireApplication(DesktopSystem &system, const QString &notRunning);

// Runs the request's action; returns its result or throws.
QJsonObject handle(const QJsonObject &request, DesktopSystem &system);

// The whole answer to the bytes of a request: the action's result or {"error": message}, compact JSON.
QByteArray answer(const QByteArray &input, DesktopSystem &system);

// Reads the request from `inputFd` to its end, writes the answer to `outputFd`; the exit status.
int runHelperMode(DesktopSystem &system, int inputFd, int outputFd);

} // namespace DesktopControl
