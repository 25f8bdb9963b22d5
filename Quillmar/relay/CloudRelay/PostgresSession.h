#pragma once

#include "CloudRelay/RelayServerError.h"
#include "CloudRelay/RelayServerSettings.h"
#include "CloudRelay/SqlCloudSession.h"

typedef struct pg_conn PGconn;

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
    // Throws RelayServerError, or a sentence of its own for a server that would mix users' records.
    void connect();
    void disconnect();
    RelayServerError failure(const QString &text, const QString &sqlState) const;

    RelayServerAddress m_address;
    QString m_caFile;
    QString m_password;
    PGconn *m_connection = nullptr;
};
