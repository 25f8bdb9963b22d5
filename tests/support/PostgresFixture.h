#pragma once

#include "CloudRelay/RelayServerSettings.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <utility>

typedef struct pg_conn PGconn;

// A real PostgreSQL server for relay tests: a fresh cluster in a temporary folder (owned by and run as
// "postgres" when the tests run as root), a test certificate authority and server certificate made with
// openssl, TLS and SCRAM on a free port of 127.0.0.1 only, and the relay's database and two user roles
// made by scripts/relay-server-setup. The certificate names 127.0.0.1 alone, so that "localhost" reaches
// the same server under a name its certificate does not carry. Everything goes when the fixture does.
class PostgresFixture
{
public:
    static const QString database;
    static const QString firstRole;
    static const QString secondRole;

    using Parameters = QList<std::pair<QByteArray, QByteArray>>;

    PostgresFixture();
    ~PostgresFixture();

    // Why the server cannot run on this machine (its programs are missing); empty when it can.
    static QString missingReason();

    // Makes and starts the server; false with error() when that failed.
    bool start();
    // Runs scripts/relay-server-setup for the roles, in order, with these passwords.
    bool setUp(const QList<std::pair<QString, QString>> &rolePasswords, const QString &databaseName = database);
    // What the last tool that succeeded wrote, its standard output and error together.
    QString output() const { return m_output; }
    void stop();
    bool isRunning() const { return m_running; }
    QString error() const { return m_error; }

    quint16 port() const { return m_port; }
    QString address(const QString &role) const;
    QString password(const QString &role) const { return m_passwords.value(role); }
    // The authority that signed the server's certificate, and one that did not.
    QString caFile() const;
    QString otherCAFile() const;
    RelayServerSettings settings(const QString &role) const;
    // Writes the role's relay settings (address, authority, password) into the current test environment.
    void configure(const QString &role) const;

    // libpq parameters of a TLS connection as the role, for a test's own connections.
    Parameters clientParameters(const QString &role) const;
    // Runs one statement as the server's administrator over its private socket; rows as text.
    QList<QStringList> administer(const QString &statement) const;
    // Opens a connection with these parameters, for the caller to PQfinish; throws QuillmarError with libpq's text.
    static PGconn *connect(const Parameters &parameters);
    // Runs one statement on a connection with these parameters; throws QuillmarError with libpq's text.
    static QList<QStringList> run(const Parameters &parameters, const QString &statement);

private:
    bool runTool(const QString &program, const QStringList &arguments, bool asServerUser, const QByteArray &input = {},
                 const QStringList &environment = {});
    bool makeCertificates();
    bool makeCluster();
    bool launch();
    void giveToServerUser(const QString &path) const;
    QString path(const QString &name) const;

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_binaries;
    quint16 m_port = 0;
    bool m_running = false;
    QString m_error;
    QString m_output;
    QHash<QString, QString> m_passwords;
};
