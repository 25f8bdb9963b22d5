#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// One usage window of an account that is used up.
struct UsageLimitNotice
{
    // The limit's id, ":" and "primary" or "secondary".
    QString id;
    QString name;
    // Present only when it lay after the moment the notice was made.
    std::optional<QDateTime> reset;

    // The notices of every window at 100 % or more, sorted by id.
    static QList<UsageLimitNotice> notices(const QList<QJsonObject> &limits, const QDateTime &now);

    bool operator==(const UsageLimitNotice &other) const = default;
};
