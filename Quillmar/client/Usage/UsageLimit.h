#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// One window of a usage limit, kept only when the bridge gave a numeric "usedPercent" for it.
struct UsageWindow
{
    double usedPercent = 0;
    // "windowDurationMins" when it is a whole number, else 0.
    qint64 durationMinutes = 0;
    // "resetsAt", seconds since 1970, when it is a number.
    std::optional<double> resetsAt;

    bool operator==(const UsageWindow &) const = default;
};

// One rate limit of a bridge's account as it reports it, read once when the limits are applied.
struct UsageLimit
{
    // "limitId" and "limitName" when they are text.
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<UsageWindow> primary;
    std::optional<UsageWindow> secondary;

    // Anything of another type reads as absent.
    static UsageLimit fromJson(const QJsonObject &limit);
    // The name when it is not empty, else the id.
    std::optional<QString> shownName() const;

    bool operator==(const UsageLimit &) const = default;
};
