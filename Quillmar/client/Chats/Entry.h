#pragma once

#include <QString>
#include <QStringList>

// One row of a chat's timeline. Never stored: the timeline store and the published entries hold it.
struct Entry
{
    QString id;
    // "YOU", "CODEX", "COMMAND", "FILES" or "ACTIVITY".
    QString role;
    QString text;
    // Photo attachment ids of a user message, in message order.
    QStringList photos;
    // Names of the files attached to a user message, in message order.
    QStringList files;

    bool operator==(const Entry &other) const = default;
};
