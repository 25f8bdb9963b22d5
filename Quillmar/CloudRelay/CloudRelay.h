#pragma once

// What the bridge client needs of the iCloud relay before it routes a request through it.

#include "Core/QuillmarError.h"

#include <QString>
#include <optional>

inline const QString cloudErrorDomain = QStringLiteral("Quillmar iCloud");
// Boolean user default: true once the user has enabled the iCloud connection on this device.
inline const QString cloudClientConsentKey = QStringLiteral("icloud-client-consent");

// The relay host of an "icloud://<uuid>" endpoint, lower-cased; nothing for any other endpoint.
std::optional<QString> cloudHostID(const QString &endpoint);

QuillmarError cloudError(const QString &message, int code);

// Whether the user agreed to carry commands through the relay; false when never answered.
bool cloudClientConsentGiven();
