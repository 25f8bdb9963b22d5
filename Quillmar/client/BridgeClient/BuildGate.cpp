#include "BridgeClient/BuildGate.h"

#include <limits>

std::optional<qint64> bridgeBuildNumber(QStringView build)
{
    qsizetype at = 0;
    bool negative = false;
    if (!build.isEmpty() && (build[0] == QLatin1Char('+') || build[0] == QLatin1Char('-'))) {
        negative = build[0] == QLatin1Char('-');
        at = 1;
    }
    if (at == build.size())
        return std::nullopt;
    // Accumulated as a negative number, whose range is one larger, so that the minimum fits too.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; at < build.size(); ++at) {
        const char16_t c = build[at].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == lowest)
        return std::nullopt;
    return -value;
}

bool bridgeBuildAtLeast(QStringView build, qint64 minimum)
{
    const auto number = bridgeBuildNumber(build);
    return number && *number >= minimum;
}
