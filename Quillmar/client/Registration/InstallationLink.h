#pragma once

#include <QString>

// Whether an installation page may be offered as a link to open or share: a public HTTPS address only.
bool isSafeInstallationLink(const QString &text);

// The DNS suffix under which Tailscale names a tailnet's machines; such a link works only inside it.
inline constexpr auto tailnetSuffix = ".ts.net";
