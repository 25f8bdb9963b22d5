#pragma once

// Features that need a minimum bridge build read the build text as a decimal integer.

#include <QStringView>
#include <optional>

// An optional "+" or "-" and ASCII digits only, within 64 bits; anything else has no number.
std::optional<qint64> bridgeBuildNumber(QStringView build);
// False for a build without a number ("", "—", "62a").
bool bridgeBuildAtLeast(QStringView build, qint64 minimum);
