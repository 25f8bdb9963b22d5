#include "Queue/QueueSnapshotCursor.h"

bool QueueSnapshotCursor::accept(const std::optional<QString> &snapshotEpoch,
                                 const std::optional<qint64> &snapshotRevision)
{
    if (!snapshotEpoch || !snapshotRevision)
        return !epoch.has_value();
    if (epoch == snapshotEpoch) {
        if (*snapshotRevision < revision)
            return false;
        revision = *snapshotRevision;
        return true;
    }
    epoch = snapshotEpoch;
    revision = *snapshotRevision;
    return true;
}
