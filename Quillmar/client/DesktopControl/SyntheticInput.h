#pragma once

#include "Platform/DesktopSystem.h"

#include <QJsonObject>
#include <QStringList>

namespace DesktopControl {

// The names of the "key" action and what each presses.
const QHash<QString, DesktopSystem::Key> &keyCodes();

bool isInputAction(const QString &action);
QString unknownActionMessage();

// Typed text in pieces of at most 32 UTF-16 units, never parting the two halves of one character.
QStringList typingChunks(const QString &text);

// The focus step and one of "click", "scroll", "type" and "key" on the chosen window; {"ok": true}.
QJsonObject performInput(const QJsonObject &request, DesktopSystem &system, const DesktopWindow &window);

} // namespace DesktopControl
