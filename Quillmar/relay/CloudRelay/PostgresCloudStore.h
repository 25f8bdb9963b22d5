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
    // No password: no account. A role or password the server refuses, an unreachable server or a
    // certificate that does not verify fails with the relay server's sentence for it.
    QCoro::Task<CloudAccountStatus> accountStatus() override;

private:
    bool m_hasPassword = false;
    std::optional<QuillmarError> m_addressError;
};
