#pragma once

#include "CloudRelay/RelayServerSettings.h"
#include "CloudRelay/SqlCloudSession.h"
#include "Core/QuillmarError.h"

typedef struct pg_conn PGconn;

// The server refused the role or its password: the relay reads this as no account.
class RelayServerCredentialsRefused : public QuillmarError
{
public:
    using QuillmarError::QuillmarError;
};

// One libpq connection to the relay server as the user's own role, always over TLS that verifies
// the server's certificate and name, authenticated by SCRAM with channel binding. It connects on
// first use and again after the connection broke. Blocking: use it on a worker thread only.
class PostgresSession : public SqlCloudSession
{
public:
    PostgresSession(RelayServerAddress address, QString caFile, QString password);
    ~PostgresSession() override;

    QList<Row> exec(const QString &statement, const QVariantList &parameters = {}) override;
    void begin(Transaction kind) override;
    void commit() override;
    void rollback() noexcept override;

private:
    // Throws RelayServerCredentialsRefused, or the server's or libpq's own failure.
    void connect();
    void disconnect();

    RelayServerAddress m_address;
    QString m_caFile;
    QString m_password;
    PGconn *m_connection = nullptr;
};
