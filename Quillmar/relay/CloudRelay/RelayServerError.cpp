#include "CloudRelay/RelayServerError.h"

#include "BridgeClient/RelayRoute.h"

#include <QRegularExpression>
#include <QtDebug>
#include <initializer_list>
#include <optional>

namespace {
using Failure = RelayServerFailure;

bool containsAny(const QString &text, std::initializer_list<QLatin1StringView> needles)
{
    for (const auto needle : needles) {
        if (text.contains(needle, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// A verbose message carries the server's code after its severity: "FATAL:  28P01: password ...". Every code
// has a digit, which tells it from a severity ("FATAL:  ") in the plain form.
QString sqlStateIn(const QString &text)
{
    static const QRegularExpression code(QStringLiteral(":\\s+(?=[A-Z]*[0-9])([0-9A-Z]{5}):\\s"));
    return code.match(text).captured(1);
}

std::optional<Failure> fromSQLState(const QString &state)
{
    if (state.size() != 5)
        return std::nullopt;
    if (state == QLatin1String("28P01") || state == QLatin1String("28000"))
        return Failure::RefusedCredentials;
    if (state == QLatin1String("3D000"))
        return Failure::MissingDatabase;
    if (state == QLatin1String("42P01") || state == QLatin1String("3F000") || state == QLatin1String("42501"))
        return Failure::NotPrepared;
    if (state.startsWith(QLatin1String("53")) || state == QLatin1String("57P03"))
        return Failure::Busy;
    if (state == QLatin1String("57014"))
        return Failure::TimedOut;
    if (state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01") || state == QLatin1String("57P02"))
        return Failure::ConnectionLost;
    return std::nullopt;
}

QString serverName(const RelayServerAddress &address)
{
    const auto host =
        address.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + address.host + QLatin1Char(']') : address.host;
    return host + QLatin1Char(':') + QString::number(address.port);
}
} // namespace

RelayServerError::RelayServerError(RelayServerFailure failure, const QString &sentence)
    : QuillmarError(cloudErrorDomain, 1, sentence), m_failure(failure)
{}

RelayServerFailure classifyRelayServerFailure(const QString &text, const QString &sqlState)
{
    if (const auto failure = fromSQLState(sqlState.isEmpty() ? sqlStateIn(text) : sqlState))
        return *failure;
    // Most specific first: when libpq tried several addresses, one that reached the server outranks one
    // that found nothing listening.
    if (containsAny(text, {QLatin1StringView("root certificate file"), QLatin1StringView("locate root certificate")}))
        return Failure::UnreadableAuthority;
    if (containsAny(text, {QLatin1StringView("certificate verify failed")}))
        return Failure::UntrustedCertificate;
    if (containsAny(text, {QLatin1StringView("does not match host name"),
                           QLatin1StringView("host name from server certificate")}))
        return Failure::NameMismatch;
    if (containsAny(text, {QLatin1StringView("server does not support SSL")}))
        return Failure::NoTLS;
    if (containsAny(text, {QLatin1StringView("channel binding")}))
        return Failure::NoSCRAM;
    if (containsAny(text, {QLatin1StringView("password authentication failed"),
                           QLatin1StringView("no password supplied"), QLatin1StringView("no pg_hba.conf entry")}) ||
        (text.contains(QLatin1String("SCRAM")) && text.contains(QLatin1String("failed"))))
        return Failure::RefusedCredentials;
    if (text.contains(QRegularExpression(QStringLiteral("database \"[^\"]*\" does not exist"))))
        return Failure::MissingDatabase;
    if (text.contains(QRegularExpression(QStringLiteral("role \"[^\"]*\" does not exist"))))
        return Failure::RefusedCredentials;
    if (containsAny(text, {QLatin1StringView("too many clients"), QLatin1StringView("connection slots are reserved"),
                           QLatin1StringView("is starting up"), QLatin1StringView("is shutting down")}))
        return Failure::Busy;
    if (containsAny(text, {QLatin1StringView("could not translate host name")}))
        return Failure::UnknownHost;
    if (containsAny(text, {QLatin1StringView("Connection refused"), QLatin1StringView("timeout expired"),
                           QLatin1StringView("timed out"), QLatin1StringView("No route to host"),
                           QLatin1StringView("Network is unreachable"), QLatin1StringView("could not connect")}))
        return Failure::NoAnswer;
    if (containsAny(text,
                    {QLatin1StringView("closed the connection"), QLatin1StringView("SSL SYSCALL error"),
                     QLatin1StringView("no connection to the server"), QLatin1StringView("connection has been closed"),
                     QLatin1StringView("could not receive data"), QLatin1StringView("could not send data"),
                     QLatin1StringView("Connection reset"), QLatin1StringView("Broken pipe")}))
        return Failure::ConnectionLost;
    return Failure::Other;
}

QString relayServerSentence(RelayServerFailure failure, const RelayServerAddress &address, const QString &caFile,
                            const QString &sqlState)
{
    const auto server = serverName(address);
    switch (failure) {
    case Failure::UntrustedCertificate:
        if (caFile == defaultRelayServerCAFile)
            return QStringLiteral("The relay server’s certificate is not signed by an authority this computer "
                                  "trusts. Choose the authority file that signed it in the Relay server settings.");
        return QStringLiteral("The relay server’s certificate is not signed by the authority in “%1”. Choose the "
                              "authority file that signed it.")
            .arg(caFile);
    case Failure::NameMismatch:
        return QStringLiteral("The relay server’s certificate is not made out to “%1”. Use the name on its "
                              "certificate in the address, or give the server a certificate for “%1”.")
            .arg(address.host);
    case Failure::UnreadableAuthority:
        return QStringLiteral("The authority file “%1” cannot be read. Choose the file of the authority that signed "
                              "the relay server’s certificate.")
            .arg(caFile);
    case Failure::NoTLS:
        return QStringLiteral("The relay server at %1 does not offer TLS. Give it a certificate and turn ssl on: "
                              "Quillmar signs in only over TLS.")
            .arg(server);
    case Failure::UnknownHost:
        return QStringLiteral("The relay server’s host name “%1” was not found. Check the address.").arg(address.host);
    case Failure::NoAnswer:
        return QStringLiteral("Nothing answers at %1. Check that the relay server runs and that the address and port "
                              "are right.")
            .arg(server);
    case Failure::RefusedCredentials:
        return QStringLiteral("The relay server refused this role or password.");
    case Failure::NoSCRAM:
        return QStringLiteral("The relay server at %1 did not ask for a SCRAM password. Set scram-sha-256 for "
                              "Quillmar’s roles in its pg_hba.conf.")
            .arg(server);
    case Failure::MissingDatabase:
        return QStringLiteral("The relay server has no database “%1”. Check the address, or prepare the database "
                              "with the relay server’s setup script.")
            .arg(address.database);
    case Failure::NotPrepared:
        return QStringLiteral("The relay server’s database is not prepared for the role “%1”. Run the relay server’s "
                              "setup script for it.")
            .arg(address.user);
    case Failure::Busy:
        return QStringLiteral("The relay server at %1 cannot take the connection now. Try again in a moment.")
            .arg(server);
    case Failure::TimedOut:
        return QStringLiteral("The relay server at %1 did not finish in time. Try again in a moment.").arg(server);
    case Failure::ConnectionLost:
        return QStringLiteral("The connection to the relay server at %1 broke. Quillmar connects again with its next "
                              "request.")
            .arg(server);
    case Failure::Other:
        break;
    }
    if (!sqlState.isEmpty())
        return QStringLiteral("The relay server at %1 failed with error %2. Its log tells more.").arg(server, sqlState);
    return QStringLiteral("Quillmar could not use the relay server at %1. Check that it runs and that the address is "
                          "right.")
        .arg(server);
}

RelayServerError relayServerError(const QString &text, const QString &sqlState, const RelayServerAddress &address,
                                  const QString &caFile, const QString &password)
{
    const auto state = sqlState.isEmpty() ? sqlStateIn(text) : sqlState;
    const auto failure = classifyRelayServerFailure(text, state);
    auto logged = text.simplified();
    if (!password.isEmpty())
        logged.replace(password, QStringLiteral("(password)"));
    qWarning().noquote() << "The relay server at" << serverName(address) << "failed:" << logged;
    return RelayServerError(failure, relayServerSentence(failure, address, caFile, state));
}
