#include "CloudRelay/PostgresSession.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QtEndian>
#include <cerrno>
#include <chrono>
#include <libpq-fe.h>
#include <limits>
#include <memory>
#include <poll.h>
#include <vector>

namespace {
// Type numbers of the server's catalogue that the relay's statements return.
constexpr Oid boolType = 16;
constexpr Oid byteaType = 17;
constexpr Oid charType = 18;
constexpr Oid nameType = 19;
constexpr Oid int8Type = 20;
constexpr Oid int2Type = 21;
constexpr Oid int4Type = 23;
constexpr Oid textType = 25;
constexpr Oid unknownType = 705;
constexpr Oid varcharType = 1043;

struct ResultDeleter
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// "?" marks become "$1", "$2", ... in order; "{now}" becomes the server's clock in milliseconds.
QByteArray serverStatement(const QString &statement)
{
    QString text;
    int number = 0;
    for (const auto character : statement) {
        if (character == QLatin1Char('?'))
            text += QLatin1Char('$') + QString::number(++number);
        else
            text += character;
    }
    text.replace(QStringLiteral("{now}"), QStringLiteral("(extract(epoch FROM clock_timestamp()) * 1000)::bigint"));
    return text.toUtf8();
}

QVariant decode(Oid type, const char *value, int length)
{
    switch (type) {
    case boolType:
        return QVariant(qint64(length > 0 && value[0] != 0));
    case byteaType:
        return QVariant(QByteArray(value, length));
    case int8Type:
        return QVariant(qint64(qFromBigEndian<qint64>(value)));
    case int4Type:
        return QVariant(qint64(qFromBigEndian<qint32>(value)));
    case int2Type:
        return QVariant(qint64(qFromBigEndian<qint16>(value)));
    case charType:
    case nameType:
    case textType:
    case unknownType:
    case varcharType:
        return QVariant(QString::fromUtf8(value, length));
    default:
        throw QuillmarError(QStringLiteral("PostgreSQL"), 1,
                            QStringLiteral("The relay server answered with a value of type %1, which Quillmar "
                                           "does not read. Check that the relay's setup script made its tables.")
                                .arg(type));
    }
}

// libpq's own texts stay untranslated, so that the classifier reads them in any locale; the user never sees
// them. Set before main, while no other thread can read the environment, and before libpq binds its texts.
[[maybe_unused]] const bool untranslatedLibpq = qputenv("PGLOCALEDIR", "/nonexistent");

constexpr std::chrono::seconds connectTimeout{10};

// Waits until the socket is ready for what libpq polls for; false at the deadline.
bool waitForSocket(PGconn *connection, PostgresPollingStatusType polling, const QDeadlineTimer &deadline)
{
    while (true) {
        pollfd descriptor{PQsocket(connection), short(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const auto remaining = deadline.remainingTime();
        if (remaining == 0)
            return false;
        const int ready = ::poll(&descriptor, 1, int(std::min<qint64>(remaining, std::numeric_limits<int>::max())));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll error is libpq's to find and report.
        return ready != 0;
    }
}
} // namespace

PostgresSession::PostgresSession(RelayServerAddress address, QString caFile, QString password)
    : m_address(std::move(address)), m_caFile(std::move(caFile)), m_password(std::move(password))
{}

PostgresSession::~PostgresSession()
{
    disconnect();
}

void PostgresSession::disconnect()
{
    if (m_connection)
        PQfinish(m_connection);
    m_connection = nullptr;
}

RelayServerError PostgresSession::failure(const QString &text, const QString &sqlState) const
{
    return relayServerError(text, sqlState, m_address, m_caFile, m_password);
}

void PostgresSession::connect()
{
    if (m_connection && PQstatus(m_connection) == CONNECTION_OK)
        return;
    disconnect();
    // Checked here rather than left to libpq, whose text for a missing file advises turning verification off.
    const QFileInfo authority(m_caFile);
    if (!authority.isFile() || !authority.isReadable())
        throw RelayServerError(RelayServerFailure::UnreadableAuthority,
                               relayServerSentence(RelayServerFailure::UnreadableAuthority, m_address, m_caFile));
    const QList<std::pair<const char *, QByteArray>> parameters = {
        {"host", m_address.host.toUtf8()},
        {"port", QByteArray::number(m_address.port)},
        {"dbname", m_address.database.toUtf8()},
        {"user", m_address.user.toUtf8()},
        {"password", m_password.toUtf8()},
        // The relay is the only authentication of relayed commands: the server must prove its name.
        {"sslmode", "verify-full"},
        {"sslrootcert", m_caFile.toUtf8()},
        // Only SCRAM bound to this TLS session: no plain or MD5 password, no server that skips it.
        {"channel_binding", "require"},
        {"gssencmode", "disable"},
        {"keepalives", "1"},
        {"keepalives_idle", "30"},
        {"application_name", "Quillmar"},
        {"client_encoding", "UTF8"},
        {"options", "-c search_path=relay -c statement_timeout=120000"},
    };
    std::vector<const char *> keywords;
    std::vector<const char *> values;
    for (const auto &[keyword, value] : parameters) {
        keywords.push_back(keyword);
        values.push_back(value.constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);

    m_connection = PQconnectStartParams(keywords.data(), values.data(), 0);
    if (!m_connection)
        throw failure(QStringLiteral("out of memory"), {});
    // The server's refusals then carry its SQLSTATE, which reads the same in every language.
    PQsetErrorVerbosity(m_connection, PQERRORS_VERBOSE);
    const QDeadlineTimer deadline(connectTimeout);
    auto polling = PQstatus(m_connection) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (polling == PGRES_POLLING_READING || polling == PGRES_POLLING_WRITING) {
        if (!waitForSocket(m_connection, polling, deadline)) {
            disconnect();
            throw failure(QStringLiteral("timeout expired"), {});
        }
        polling = PQconnectPoll(m_connection);
    }
    if (polling != PGRES_POLLING_OK) {
        const auto text = QString::fromUtf8(PQerrorMessage(m_connection));
        disconnect();
        throw failure(text, {});
    }
    if (PQsslInUse(m_connection) != 1) {
        disconnect();
        throw QuillmarError(QStringLiteral("PostgreSQL"), 1,
                            QStringLiteral("The relay server connection is not encrypted."));
    }
    // Row-level security keeps each user to their own records; a role that passes it would mix them.
    QList<Row> role;
    try {
        role = exec(QStringLiteral("SELECT rolsuper OR rolbypassrls FROM pg_roles WHERE rolname = current_user"));
    } catch (...) {
        disconnect();
        throw;
    }
    if (role.isEmpty() || role.first().value(0).toLongLong() != 0) {
        disconnect();
        throw QuillmarError(QStringLiteral("PostgreSQL"), 1,
                            QStringLiteral("The relay server role “%1” can read every user's records. Connect with "
                                           "a role that the relay server's setup script made.")
                                .arg(m_address.user));
    }
}

QList<SqlCloudSession::Row> PostgresSession::exec(const QString &statement, const QVariantList &parameters)
{
    connect();
    const auto text = serverStatement(statement);
    std::vector<QByteArray> storage(parameters.size());
    std::vector<const char *> values(parameters.size(), nullptr);
    std::vector<int> lengths(parameters.size(), 0);
    std::vector<int> formats(parameters.size(), 0);
    std::vector<Oid> types(parameters.size(), 0);
    for (qsizetype index = 0; index < parameters.size(); ++index) {
        const auto &parameter = parameters.at(index);
        if (parameter.isNull())
            continue;
        if (parameter.typeId() == QMetaType::QByteArray) {
            // Bytes travel as they are, never as escaped text.
            storage[index] = parameter.toByteArray();
            formats[index] = 1;
            types[index] = byteaType;
        } else if (parameter.typeId() == QMetaType::QString) {
            storage[index] = parameter.toString().toUtf8();
        } else {
            storage[index] = QByteArray::number(parameter.toLongLong());
        }
        values[index] = storage[index].constData();
        lengths[index] = int(storage[index].size());
    }
    Result result(PQexecParams(m_connection, text.constData(), int(parameters.size()), types.data(), values.data(),
                               lengths.data(), formats.data(), 1));
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const auto text = QString::fromUtf8(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(m_connection));
        const auto sqlState =
            QString::fromLatin1(result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr);
        auto error = failure(text, sqlState);
        if (PQstatus(m_connection) != CONNECTION_OK)
            disconnect();
        throw error;
    }
    QList<Row> rows;
    const int columns = PQnfields(result.get());
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        Row values;
        values.reserve(columns);
        for (int column = 0; column < columns; ++column) {
            if (PQgetisnull(result.get(), row, column))
                values.append(QVariant());
            else
                values.append(decode(PQftype(result.get(), column), PQgetvalue(result.get(), row, column),
                                     PQgetlength(result.get(), row, column)));
        }
        rows.append(std::move(values));
    }
    return rows;
}

void PostgresSession::begin(Transaction kind)
{
    exec(kind == Transaction::Write ? QStringLiteral("BEGIN")
                                    : QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
}

void PostgresSession::commit()
{
    exec(QStringLiteral("COMMIT"));
}

void PostgresSession::rollback() noexcept
{
    if (!m_connection || PQstatus(m_connection) != CONNECTION_OK)
        return;
    Result result(PQexec(m_connection, "ROLLBACK"));
}
