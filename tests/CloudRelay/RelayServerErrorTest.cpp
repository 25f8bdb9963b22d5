#include "CloudRelay/RelayServerError.h"

#include "BridgeClient/RelayRoute.h"
#include "TestRegistry.h"

#include <QRegularExpression>
#include <QTest>

Q_DECLARE_METATYPE(RelayServerFailure)

namespace {
const auto address = RelayServerAddress::parse(QStringLiteral("postgresql://ann@relay.example.net:5433/quillmar"));
const QString chosenAuthority = QStringLiteral("/home/ann/relay-ca.crt");
const QString attempt =
    QStringLiteral("connection to server at \"relay.example.net\" (203.0.113.7), port 5433 failed: ");
const QString refusedAttempt = QStringLiteral("connection to server at \"relay.example.net\" (::1), port 5433 failed: "
                                              "Connection refused\n\tIs the server running on that host and "
                                              "accepting TCP/IP connections?\n");

// Words of libpq's and the server's own texts that a sentence of ours never carries.
const QStringList rawWords = {
    QStringLiteral("sslmode"),   QStringLiteral("sslrootcert"),          QStringLiteral("FATAL"),
    QStringLiteral("ERROR:"),    QStringLiteral("connection to server"), QStringLiteral("Is the server running"),
    QStringLiteral("SSL error"), QStringLiteral("fe_sendauth"),          QStringLiteral("LOCATION")};
} // namespace

// How a failure of the relay server reaches the user: sorted by libpq's text and the server's SQLSTATE
// into a class, and told in a sentence of ours that names what the user can change.
class RelayServerErrorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachFailureIsToldInOurOwnWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sqlState");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<RelayServerFailure>("failure");
        // What the sentence must name for the user to act on it.
        QTest::addColumn<QString>("names");

        using F = RelayServerFailure;
        QTest::newRow("another authority signed the certificate")
            << attempt + "SSL error: certificate verify failed"
            << "" << chosenAuthority << F::UntrustedCertificate << chosenAuthority;
        QTest::newRow("no system authority signed it")
            << attempt + "SSL error: certificate verify failed"
            << "" << defaultRelayServerCAFile << F::UntrustedCertificate << "an authority this computer trusts";
        QTest::newRow("a certificate for another name")
            << attempt + "server certificate for \"db.internal\" does not match host name \"relay.example.net\""
            << "" << chosenAuthority << F::NameMismatch << "“relay.example.net”";
        QTest::newRow("a certificate for several other names")
            << attempt + "server certificate for \"db.internal\" (and 2 other names) does not match host name "
                         "\"relay.example.net\""
            << "" << chosenAuthority << F::NameMismatch << "“relay.example.net”";
        QTest::newRow("a missing authority file")
            << attempt + "root certificate file \"/home/ann/relay-ca.crt\" does not exist\nEither provide the file or "
                         "change sslmode to disable server certificate verification."
            << "" << chosenAuthority << F::UnreadableAuthority << chosenAuthority;
        QTest::newRow("a missing authority file, newer libpq")
            << attempt +
                   "root certificate file \"/home/ann/relay-ca.crt\" does not exist\nEither provide the file, use the "
                   "system's trusted roots with sslrootcert=system, or change sslmode to disable server "
                   "certificate verification."
            << "" << chosenAuthority << F::UnreadableAuthority << chosenAuthority;
        QTest::newRow("an authority file that holds no certificate")
            << attempt + "could not read root certificate file \"/home/ann/relay-ca.crt\": no certificate or crl found"
            << "" << chosenAuthority << F::UnreadableAuthority << chosenAuthority;
        QTest::newRow("a stopped server")
            << refusedAttempt << "" << chosenAuthority << F::NoAnswer << "relay.example.net:5433";
        QTest::newRow("a server that does not answer in time")
            << attempt + "timeout expired"
            << "" << chosenAuthority << F::NoAnswer << "relay.example.net:5433";
        QTest::newRow("an unknown host name")
            << "could not translate host name \"relay.example.net\" to address: Name or service not known"
            << "" << chosenAuthority << F::UnknownHost << "“relay.example.net”";
        // libpq tries each address of the name: the one that reached a server tells what is wrong.
        QTest::newRow("nothing on one address, a foreign certificate on the other")
            << refusedAttempt + attempt + "SSL error: certificate verify failed"
            << "" << chosenAuthority << F::UntrustedCertificate << chosenAuthority;
        QTest::newRow("nothing on one address, a refused password on the other")
            << refusedAttempt + attempt + "FATAL:  password authentication failed for user \"ann\""
            << "" << chosenAuthority << F::RefusedCredentials << "refused this role or password";
        QTest::newRow("a wrong password")
            << attempt + "FATAL:  password authentication failed for user \"ann\""
            << "" << chosenAuthority << F::RefusedCredentials << "refused this role or password";
        // A server that speaks another language is read by its code.
        QTest::newRow("a wrong password told in German")
            << attempt + "FATAL:  28P01: Passwort-Authentifizierung für Benutzer »ann« fehlgeschlagen\nLOCATION:  "
                         "auth_failed, auth.c:323"
            << "" << chosenAuthority << F::RefusedCredentials << "refused this role or password";
        QTest::newRow("no password") << attempt + "fe_sendauth: no password supplied"
                                     << "" << chosenAuthority << F::RefusedCredentials
                                     << "refused this role or password";
        QTest::newRow("a role the server does not let in")
            << attempt +
                   "FATAL:  no pg_hba.conf entry for host \"203.0.113.9\", user \"ann\", database \"quillmar\", SSL "
                   "encryption"
            << "" << chosenAuthority << F::RefusedCredentials << "refused this role or password";
        QTest::newRow("a missing database") << attempt + "FATAL:  database \"quillmar\" does not exist"
                                            << "" << chosenAuthority << F::MissingDatabase << "“quillmar”";
        QTest::newRow("a missing database told in German")
            << attempt + "FATAL:  3D000: Datenbank »quillmar« existiert nicht"
            << "" << chosenAuthority << F::MissingDatabase << "“quillmar”";
        QTest::newRow("a server without TLS") << attempt + "server does not support SSL, but SSL was required"
                                              << "" << chosenAuthority << F::NoTLS << "relay.example.net:5433";
        QTest::newRow("a server that signs in without SCRAM")
            << attempt + "channel binding required, but server authenticated client without channel binding"
            << "" << chosenAuthority << F::NoSCRAM << "scram-sha-256";
        QTest::newRow("a full server") << attempt + "FATAL:  53300: sorry, too many clients already"
                                       << "" << chosenAuthority << F::Busy << "relay.example.net:5433";
        QTest::newRow("a connection that broke")
            << "server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally\n\t"
               "before or while processing the request."
            << "" << chosenAuthority << F::ConnectionLost << "relay.example.net:5433";
        QTest::newRow("no relay tables") << "ERROR:  relation \"zones\" does not exist"
                                         << "42P01" << chosenAuthority << F::NotPrepared << "“ann”";
        QTest::newRow("a role without the relay's grants") << "ERROR:  permission denied for table zones"
                                                           << "42501" << chosenAuthority << F::NotPrepared << "“ann”";
        QTest::newRow("a statement past its limit")
            << "ERROR:  canceling statement due to statement timeout"
            << "57014" << chosenAuthority << F::TimedOut << "relay.example.net:5433";
        QTest::newRow("an unknown code") << "ERROR:  something new"
                                         << "XX000" << chosenAuthority << F::Other << "XX000";
        QTest::newRow("an unknown text") << "something new"
                                         << "" << chosenAuthority << F::Other << "relay.example.net:5433";
        QTest::newRow("an unknown refusal") << attempt + "FATAL:  something new"
                                            << "" << chosenAuthority << F::Other << "relay.example.net:5433";
    }

    void eachFailureIsToldInOurOwnWords()
    {
        QFETCH(QString, text);
        QFETCH(QString, sqlState);
        QFETCH(QString, caFile);
        QFETCH(RelayServerFailure, failure);
        QFETCH(QString, names);

        QCOMPARE(classifyRelayServerFailure(text, sqlState), failure);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The relay server at ")));
        const auto error = relayServerError(text, sqlState, address, caFile);
        QCOMPARE(error.failure(), failure);
        QCOMPARE(error.domain(), cloudErrorDomain);
        const auto &sentence = error.localizedDescription();
        QVERIFY2(sentence.contains(names), qPrintable(sentence));
        for (const auto &word : rawWords)
            QVERIFY2(!sentence.contains(word), qPrintable(sentence));
        QVERIFY(!sentence.contains(QLatin1Char('\n')));
    }

    void theLogKeepsLibpqsTextButNotThePassword()
    {
        const auto password = QStringLiteral("it's-a-secret");
        QTest::ignoreMessage(QtWarningMsg,
                             "The relay server at relay.example.net:5433 failed: FATAL: password (password) was "
                             "refused");
        relayServerError(QStringLiteral("FATAL:  password it's-a-secret\nwas refused"), QString(), address,
                         chosenAuthority, password);
    }
};

QUILLMAR_TEST(RelayServerErrorTest)
#include "RelayServerErrorTest.moc"
