#pragma once

#include <QString>
#include <optional>

// The epoch and revision of the newest queue snapshot accepted from a bridge.
struct QueueSnapshotCursor
{
    std::optional<QString> epoch;
    qint64 revision = -1;

    // Whether a snapshot with this epoch and revision is current; moves the cursor when it is.
    bool accept(const std::optional<QString> &snapshotEpoch, const std::optional<qint64> &snapshotRevision);

    bool operator==(const QueueSnapshotCursor &other) const = default;
};
