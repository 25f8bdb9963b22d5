#pragma once

#include "CloudRelay/RelayServerSettings.h"
#include "CloudRelay/SqlCloudStore.h"

// The user's own PostgreSQL server (the relay server), shared by their computers: each user connects
// as their own role, and row-level security keeps every row to the role that wrote it. Times are the
// server's clock; libpq blocks, so every call runs on the store's worker thread.
class PostgresCloudStore : public SqlCloudStore
{
    Q_OBJECT

public:
    explicit PostgresCloudStore(const RelayServerSettings &settings);

    QString accountDescription() const override { return QStringLiteral("relay server account"); }
    bool reachesOtherComputers() const override { return true; }
    // No password, or a role or password the server refuses: no account. An unreachable server or a
    // certificate that does not verify fails with its own description.
    QCoro::Task<CloudAccountStatus> accountStatus() override;

private:
    bool m_hasPassword = false;
    std::optional<QuillmarError> m_addressError;
};
