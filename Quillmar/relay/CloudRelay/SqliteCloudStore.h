#pragma once

#include "CloudRelay/SqlCloudStore.h"

#include <functional>

// The embedded store: one SQLite file that every Quillmar process of this user shares, needing no
// set-up. It relays nothing between computers.
class SqliteCloudStore : public SqlCloudStore
{
    Q_OBJECT

public:
    // "$XDG_DATA_HOME/Quillmar/Relay/relay.sqlite".
    static QString defaultPath();

    // clock gives the store's time in milliseconds since the epoch (the system clock when empty); it is
    // called on the store's worker thread.
    explicit SqliteCloudStore(const QString &path = defaultPath(), std::function<qint64()> clock = {});

    QString accountDescription() const override { return QStringLiteral("embedded relay store"); }
    bool reachesOtherComputers() const override { return false; }
    // Available once the file opens; a file that cannot be opened fails with its own description.
    QCoro::Task<CloudAccountStatus> accountStatus() override;
};
