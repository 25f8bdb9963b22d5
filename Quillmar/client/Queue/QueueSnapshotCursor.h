#pragma once

#include <QString>
#include <optional>

// The epoch and revision of the newest queue snapshot accepted from a bridge.
struct QueueSnapshotCursor
{
    std::optional<QString> epoch;
    qint64 revision = -1;

    // Whether a snapshot with this epoch and revision is current; moves the cursor when it is. A reply
    // without both is no snapshot and never reaches the cursor.
    bool accept(const QString &snapshotEpoch, qint64 snapshotRevision);

    bool operator==(const QueueSnapshotCursor &other) const = default;
};
