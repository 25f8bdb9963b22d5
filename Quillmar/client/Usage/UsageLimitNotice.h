#pragma once

#include "Usage/UsageLimit.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// One usage window of the signed-in account that is used up, and when it comes back.
// Made anew from the whole list of limits each time the limits change; never stored on its own.
struct UsageLimitNotice
{
    // The limit's id (or its position in the list), ":" and the window's name.
    QString id;
    QString name;
    // Present only when it lay after the moment the notice was made.
    std::optional<QDateTime> reset;

    // The notices of every window at 100% or more, sorted by id as text.
    static QList<UsageLimitNotice> notices(const QList<UsageLimit> &limits, const QDateTime &now);
    // The sentence shown for this notice on the machine named host, as it reads at now.
    QString message(const QString &host, const QDateTime &now) const;

    bool operator==(const UsageLimitNotice &) const = default;
};

// The instant that many seconds after 1970-01-01 00:00 UTC. A bridge's figure beyond what a date can
// show is clamped to the first or last second of years 1 to 9999 instead of overflowing.
QDateTime instantFromEpochSeconds(double seconds);

// A date and time written in the user's locale and time zone: abbreviated month, short time.
QString abbreviatedDateTimeText(const QDateTime &instant);
// A date and time written in the user's locale and time zone: numeric date, short time.
QString numericDateTimeText(const QDateTime &instant);
