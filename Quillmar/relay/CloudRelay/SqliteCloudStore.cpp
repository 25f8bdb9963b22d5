#include "CloudRelay/SqliteCloudStore.h"

#include "Platform/AppPaths.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QuillmarError sqliteError(const QSqlError &error)
{
    return QuillmarError(QStringLiteral("SQLite"), error.nativeErrorCode().toInt(),
                         QStringLiteral("The embedded relay store failed: %1.").arg(error.text()));
}

class SqliteSession : public SqlCloudSession
{
public:
    SqliteSession(const QString &path, std::function<qint64()> clock)
        : m_clock(std::move(clock)),
          m_connection(QStringLiteral("relay-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        try {
            open(path);
        } catch (...) {
            close();
            throw;
        }
    }

    ~SqliteSession() override { close(); }

    QList<Row> exec(const QString &statement, const QVariantList &parameters = {}) override
    {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        query.setForwardOnly(true);
        auto text = statement;
        text.replace(QStringLiteral("{now}"), QString::number(m_clock()));
        if (!query.prepare(text))
            throw sqliteError(query.lastError());
        for (const auto &parameter : parameters)
            query.addBindValue(parameter);
        if (!query.exec())
            throw sqliteError(query.lastError());
        QList<Row> rows;
        const auto columns = query.record().count();
        while (query.next()) {
            Row row;
            row.reserve(columns);
            for (int column = 0; column < columns; ++column)
                row.append(query.value(column));
            rows.append(std::move(row));
        }
        query.finish();
        return rows;
    }

    void begin(Transaction kind) override
    {
        exec(kind == Transaction::Write ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
    }

    void commit() override { exec(QStringLiteral("COMMIT")); }

    void rollback() noexcept override
    {
        try {
            exec(QStringLiteral("ROLLBACK"));
        } catch (const QuillmarError &) {
            // Nothing to roll back: the failed statement already ended the transaction.
        }
    }

private:
    void open(const QString &path)
    {
        if (!AppPaths::makePrivateFolder(QFileInfo(path).absolutePath()))
            throw QuillmarError(QStringLiteral("File"), 1,
                                QStringLiteral("The folder of the embedded relay store could not be created."));
        // Created private before SQLite opens it; SQLite gives its journal files the same mode.
        const auto encoded = QFile::encodeName(path);
        const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            ::close(fd);
        }
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(path);
        // Other processes of this user write to the same file; a writer waits for them.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (!db.open())
            throw sqliteError(db.lastError());
        exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        exec(QStringLiteral("PRAGMA synchronous=FULL"));
        exec(QStringLiteral("PRAGMA foreign_keys=ON"));
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS zones (name TEXT PRIMARY KEY, incarnation TEXT NOT NULL, "
                            "counter INTEGER NOT NULL DEFAULT 0)"));
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS records (zone TEXT NOT NULL REFERENCES zones (name) "
                            "ON DELETE CASCADE, name TEXT NOT NULL, type TEXT NOT NULL, seq INTEGER NOT NULL, "
                            "modified INTEGER NOT NULL, PRIMARY KEY (zone, name))"));
        exec(QStringLiteral("CREATE INDEX IF NOT EXISTS records_by_change ON records (zone, seq)"));
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS fields (zone TEXT NOT NULL, record TEXT NOT NULL, "
                            "field TEXT NOT NULL, kind INTEGER NOT NULL, number INTEGER, string TEXT, bytes BLOB, "
                            "PRIMARY KEY (zone, record, field), FOREIGN KEY (zone, record) "
                            "REFERENCES records (zone, name) ON DELETE CASCADE)"));
    }

    void close()
    {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }

    std::function<qint64()> m_clock;
    QString m_connection;
};
} // namespace

QString SqliteCloudStore::defaultPath()
{
    return AppPaths::applicationSupport() + QStringLiteral("/Quillmar/Relay/relay.sqlite");
}

SqliteCloudStore::SqliteCloudStore(const QString &path, std::function<qint64()> clock)
    : SqlCloudStore(
          QStringLiteral("SQLite relay store"),
          [path, clock]() -> std::unique_ptr<SqlCloudSession> {
              return std::make_unique<SqliteSession>(
                  path, clock ? clock : std::function<qint64()>([] { return QDateTime::currentMSecsSinceEpoch(); }));
          },
          // A host on another computer is never in this file: say why it is not found.
          QStringLiteral("The embedded relay store reaches only this computer; to reach another computer, set "
                         "up a relay server in Quillmar's settings on both computers."))
{}

QCoro::Task<CloudAccountStatus> SqliteCloudStore::accountStatus()
{
    return withEngine([](SqlCloudEngine &engine) {
        engine.serverTime();
        return CloudAccountStatus::Available;
    });
}
