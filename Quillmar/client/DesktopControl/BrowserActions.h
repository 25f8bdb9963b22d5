#pragma once

#include "Platform/DesktopSystem.h"

#include <QJsonObject>
#include <QString>
#include <chrono>

// The desktop-control actions on the desktop application's project browser and chats. Each runs on the
// request's own thread and waits through the system's pause, so tests drive them on a scripted desktop.
namespace DesktopControl {

// "browser-open": opens the chat and presses its Browser button; "browser-url": enters an address in the
// browser of the chat already shown, in a new tab when asked. {"ok": true} or a desktop-control error.
QJsonObject openProjectBrowser(const QJsonObject &request, DesktopSystem &system);

// "browser-fill-login": puts a user name and password into the empty login fields of the one page of the
// confirmed address; never submits. {"ok": true} or a desktop-control error.
QJsonObject fillLogin(const QJsonObject &request, DesktopSystem &system);

// "handoff-task": opens the chat and sends the resume command in it when every check holds; the reply
// says whether it was sent and what is left to do by hand.
QJsonObject handoffTask(const QJsonObject &request, DesktopSystem &system);

// The element and everything below it, depth first with the last child first; at most 10000 elements,
// none once the deadline has come. `complete` as for walkElements.
QList<AccessibleElement> children(DesktopSystem &system, const AccessibleElement &element,
                                  std::chrono::steady_clock::time_point deadline, bool *complete = nullptr);
bool isComposerField(DesktopSystem &system, const AccessibleElement &element);
bool isSendButton(DesktopSystem &system, const AccessibleElement &element);

} // namespace DesktopControl

// Whether both addresses are HTTPS on the same host and port (443 when none is written), neither with
// credentials in it.
bool isSameHTTPSOrigin(const QString &page, const QString &requested);

// Whether the text is blank, or else exactly the expected text.
bool isBlankOrEqual(const QString &text, const QString &expected);
