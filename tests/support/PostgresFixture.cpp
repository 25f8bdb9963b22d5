#include "PostgresFixture.h"

#include "Core/QuillmarError.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QVersionNumber>
#include <QtDebug>
#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

const QString PostgresFixture::database = QStringLiteral("quillmar_relay");
const QString PostgresFixture::firstRole = QStringLiteral("quillmar_alice");
const QString PostgresFixture::secondRole = QStringLiteral("quillmar_bob");

namespace {
const char *serverUser = "postgres";

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// The newest Debian server programs, else those on the PATH.
QString serverBinaries()
{
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    auto names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end(), [](const QString &left, const QString &right) {
        return QVersionNumber::fromString(left) > QVersionNumber::fromString(right);
    });
    for (const auto &name : names) {
        const auto bin = versions.filePath(name + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    const auto initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    return initdb.isEmpty() ? QString() : QFileInfo(initdb).absolutePath();
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray randomPassword()
{
    QByteArray bytes(18, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes.toHex();
}

bool writeFile(const QString &path, const QByteArray &content, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(content) == content.size();
}
} // namespace

PostgresFixture::PostgresFixture() = default;

PostgresFixture::~PostgresFixture()
{
    stop();
}

QString PostgresFixture::missingReason()
{
    QStringList missing;
    if (serverBinaries().isEmpty())
        missing << QStringLiteral("the PostgreSQL server programs (initdb, pg_ctl)");
    if (QStandardPaths::findExecutable(QStringLiteral("psql")).isEmpty())
        missing << QStringLiteral("psql");
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        missing << QStringLiteral("openssl");
    if (runningAsRoot() && !::getpwnam(serverUser))
        missing << QStringLiteral("the postgres system account");
    if (runningAsRoot() && QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty())
        missing << QStringLiteral("runuser");
    if (missing.isEmpty())
        return {};
    return QStringLiteral("Not installed: %1 (scripts/setup installs postgresql and openssl).")
        .arg(missing.join(QStringLiteral(", ")));
}

QString PostgresFixture::path(const QString &name) const
{
    return m_folder->filePath(name);
}

void PostgresFixture::giveToServerUser(const QString &file) const
{
    if (!runningAsRoot())
        return;
    const auto *account = ::getpwnam(serverUser);
    if (account && ::chown(QFile::encodeName(file).constData(), account->pw_uid, account->pw_gid) != 0)
        qWarning().noquote() << "Could not give" << file << "to the postgres account.";
}

bool PostgresFixture::runTool(const QString &program, const QStringList &arguments, bool asServerUser,
                              const QByteArray &input, const QStringList &environment)
{
    QProcess process;
    if (asServerUser && runningAsRoot()) {
        process.setProgram(QStringLiteral("runuser"));
        process.setArguments(
            QStringList{QStringLiteral("-u"), QString::fromLatin1(serverUser), QStringLiteral("--"), program} +
            arguments);
    } else {
        process.setProgram(program);
        process.setArguments(arguments);
    }
    auto processEnvironment = QProcessEnvironment::systemEnvironment();
    for (const auto &entry : environment)
        processEnvironment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(processEnvironment);
    process.setWorkingDirectory(m_folder->path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    m_output = QString::fromLocal8Bit(process.readAll());
    return true;
}

bool PostgresFixture::makeCertificates()
{
    const auto openssl = QStringLiteral("openssl");
    const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    const auto authority = [&](const QString &name, const QString &subject) {
        return runTool(openssl,
                       QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                           QStringList{QStringLiteral("-keyout"), path(name + QStringLiteral(".key")),
                                       QStringLiteral("-out"), path(name + QStringLiteral(".crt")),
                                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), subject,
                                       QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                       QStringLiteral("-addext"),
                                       QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                       false);
    };
    if (!authority(QStringLiteral("ca"), QStringLiteral("/CN=Quillmar test authority")) ||
        !authority(QStringLiteral("other-ca"), QStringLiteral("/CN=Quillmar other authority")))
        return false;
    if (!writeFile(path(QStringLiteral("server.ext")),
                   "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"))
        return false;
    if (!runTool(openssl,
                 QStringList{QStringLiteral("req")} + ecKey +
                     QStringList{QStringLiteral("-keyout"), path(QStringLiteral("server.key")), QStringLiteral("-out"),
                                 path(QStringLiteral("server.csr")), QStringLiteral("-subj"),
                                 QStringLiteral("/CN=127.0.0.1")},
                 false) ||
        !runTool(openssl,
                 {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                  path(QStringLiteral("server.csr")), QStringLiteral("-CA"), caFile(), QStringLiteral("-CAkey"),
                  path(QStringLiteral("ca.key")), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                  path(QStringLiteral("server.crt")), QStringLiteral("-days"), QStringLiteral("2"),
                  QStringLiteral("-extfile"), path(QStringLiteral("server.ext"))},
                 false))
        return false;
    QFile::setPermissions(path(QStringLiteral("server.key")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    giveToServerUser(path(QStringLiteral("server.key")));
    giveToServerUser(path(QStringLiteral("server.crt")));
    return true;
}

bool PostgresFixture::makeCluster()
{
    const auto data = path(QStringLiteral("data"));
    if (!runTool(m_binaries + QStringLiteral("/initdb"),
                 {QStringLiteral("-D"), data, QStringLiteral("-U"), QString::fromLatin1(serverUser),
                  QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--locale=C"), QStringLiteral("--no-instructions"), QStringLiteral("--no-sync")},
                 true))
        return false;
    // The administrator only through the private socket; users only over TLS with SCRAM.
    const QByteArray access = "local all postgres trust\n"
                              "hostssl all all 127.0.0.1/32 scram-sha-256\n";
    const auto settings =
        QStringLiteral("listen_addresses = '127.0.0.1'\n"
                       "unix_socket_directories = '%1'\n"
                       "ssl = on\n"
                       "ssl_cert_file = '%2'\n"
                       "ssl_key_file = '%3'\n"
                       "password_encryption = 'scram-sha-256'\n"
                       "max_connections = 40\n"
                       "shared_buffers = 32MB\n"
                       "fsync = off\n"
                       "synchronous_commit = off\n"
                       "full_page_writes = off\n")
            .arg(m_folder->path(), path(QStringLiteral("server.crt")), path(QStringLiteral("server.key")))
            .toUtf8();
    if (!writeFile(data + QStringLiteral("/pg_hba.conf"), access) ||
        !writeFile(data + QStringLiteral("/postgresql.conf"), settings, QIODevice::Append)) {
        m_error = QStringLiteral("The cluster's configuration could not be written.");
        return false;
    }
    return true;
}

bool PostgresFixture::launch()
{
    // A port found free may be taken before the server binds it: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freePort();
        if (runTool(m_binaries + QStringLiteral("/pg_ctl"),
                    {QStringLiteral("-D"), path(QStringLiteral("data")), QStringLiteral("-l"),
                     path(QStringLiteral("server.log")), QStringLiteral("-w"), QStringLiteral("-t"),
                     QStringLiteral("60"), QStringLiteral("-o"), QStringLiteral("-p %1").arg(m_port),
                     QStringLiteral("start")},
                    true)) {
            m_running = true;
            return true;
        }
    }
    QFile log(path(QStringLiteral("server.log")));
    if (log.open(QIODevice::ReadOnly))
        m_error += QString::fromLocal8Bit(log.readAll());
    return false;
}

bool PostgresFixture::start()
{
    if (const auto reason = missingReason(); !reason.isEmpty()) {
        m_error = reason;
        return false;
    }
    m_binaries = serverBinaries();
    m_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillmar-pg-XXXXXX"));
    if (!m_folder->isValid()) {
        m_error = m_folder->errorString();
        return false;
    }
    giveToServerUser(m_folder->path());
    if (!makeCertificates() || !makeCluster() || !launch())
        return false;

    // The first password carries the characters that quoting gets wrong.
    return setUp({{firstRole, QStringLiteral("it's\\a$secret-") + QString::fromLatin1(randomPassword())},
                  {secondRole, QString::fromLatin1(randomPassword())}});
}

bool PostgresFixture::setUp(const QList<std::pair<QString, QString>> &rolePasswords, const QString &databaseName)
{
    QStringList arguments{databaseName};
    QByteArray passwords;
    for (const auto &[role, password] : rolePasswords) {
        arguments.append(role);
        passwords += password.toUtf8() + '\n';
    }
    if (!runTool(QStringLiteral(QUILLMAR_SOURCE_DIR "/scripts/relay-server-setup"), arguments, false, passwords,
                 {QStringLiteral("PGHOST=") + m_folder->path(), QStringLiteral("PGPORT=%1").arg(m_port),
                  QStringLiteral("PGUSER=postgres"),
                  QStringLiteral("PATH=") + m_binaries + QLatin1Char(':') + qEnvironmentVariable("PATH")}))
        return false;
    for (const auto &[role, password] : rolePasswords)
        m_passwords.insert(role, password);
    return true;
}

void PostgresFixture::stop()
{
    if (!m_running)
        return;
    m_running = false;
    runTool(m_binaries + QStringLiteral("/pg_ctl"),
            {QStringLiteral("-D"), path(QStringLiteral("data")), QStringLiteral("-m"), QStringLiteral("immediate"),
             QStringLiteral("-w"), QStringLiteral("stop")},
            true);
}

QString PostgresFixture::address(const QString &role) const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(role).arg(m_port).arg(database);
}

QString PostgresFixture::caFile() const
{
    return path(QStringLiteral("ca.crt"));
}

QString PostgresFixture::otherCAFile() const
{
    return path(QStringLiteral("other-ca.crt"));
}

RelayServerSettings PostgresFixture::settings(const QString &role) const
{
    return {address(role), caFile(), password(role)};
}

void PostgresFixture::configure(const QString &role) const
{
    UserDefaults::standard().setString(relayServerKey, address(role));
    UserDefaults::standard().setString(relayServerCAFileKey, caFile());
    saveRelayServerPassword(password(role));
}

PostgresFixture::Parameters PostgresFixture::clientParameters(const QString &role) const
{
    return {{"host", "127.0.0.1"},
            {"port", QByteArray::number(m_port)},
            {"dbname", database.toUtf8()},
            {"user", role.toUtf8()},
            {"password", password(role).toUtf8()},
            {"sslmode", "verify-full"},
            {"sslrootcert", caFile().toUtf8()},
            {"options", "-c search_path=relay"}};
}

QList<QStringList> PostgresFixture::administer(const QString &statement) const
{
    return run({{"host", m_folder->path().toUtf8()},
                {"port", QByteArray::number(m_port)},
                {"dbname", database.toUtf8()},
                {"user", serverUser}},
               statement);
}

PGconn *PostgresFixture::connect(const Parameters &parameters)
{
    std::vector<const char *> keywords;
    std::vector<const char *> values;
    for (const auto &[keyword, value] : parameters) {
        keywords.push_back(keyword.constData());
        values.push_back(value.constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdbParams(keywords.data(), values.data(), 0),
                                                            &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw QuillmarError(QStringLiteral("PostgreSQL"), 1,
                            QString::fromUtf8(PQerrorMessage(connection.get())).simplified());
    return connection.release();
}

QList<QStringList> PostgresFixture::run(const Parameters &parameters, const QString &statement)
{
    auto limited = parameters;
    limited.append(std::pair(QByteArray("connect_timeout"), QByteArray("10")));
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(connect(limited), &PQfinish);
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), statement.toUtf8().constData()),
                                                         &PQclear);
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw QuillmarError(QStringLiteral("PostgreSQL"), 1,
                            QString::fromUtf8(PQresultErrorMessage(result.get())).simplified());
    QList<QStringList> rows;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        QStringList values;
        for (int column = 0; column < PQnfields(result.get()); ++column)
            values.append(QString::fromUtf8(PQgetvalue(result.get(), row, column)));
        rows.append(values);
    }
    return rows;
}
