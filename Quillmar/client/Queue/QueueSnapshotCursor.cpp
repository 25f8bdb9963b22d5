#include "Queue/QueueSnapshotCursor.h"

bool QueueSnapshotCursor::accept(const QString &snapshotEpoch, qint64 snapshotRevision)
{
    if (epoch == snapshotEpoch) {
        if (snapshotRevision < revision)
            return false;
        revision = snapshotRevision;
        return true;
    }
    epoch = snapshotEpoch;
    revision = snapshotRevision;
    return true;
}
