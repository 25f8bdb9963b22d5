#pragma once

#include <QString>

class Remote;

// The few client values the shell reads and writes beyond what every client publishes: the
// menu-bar-only choice of the first profile's client and the client's error text.
namespace RemoteAdapters {
// The stored "menuBarOnly" choice that the first profile's client is created from.
bool menuBarOnly(const Remote &remote);
void setMenuBarOnly(Remote &remote, bool menuBarOnly);

// Sets or clears the client's error text (an empty text clears it), where the client lets it be
// written.
void setError(Remote &remote, const QString &message);
} // namespace RemoteAdapters
