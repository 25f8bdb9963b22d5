#include "Registration/RegistrationService.h"

#include "RegistrationFixture.h"
#include "RunTask.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QTest>
#include <QUrlQuery>

// The envelope of every exchange, against the stand-in service over real HTTPS.
class RegistrationServiceTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<RegistrationServiceProcess> m_service;

    RegistrationService service() const
    {
        return RegistrationService(QUrl(m_service->origin() + QStringLiteral("/quillmar/registration.php")));
    }

    QJsonObject parsedBody(const QJsonObject &logged) const
    {
        return QJsonDocument::fromJson(logged.value(u"body").toString().toUtf8()).object();
    }

private Q_SLOTS:
    void initTestCase() { m_service = std::make_unique<RegistrationServiceProcess>(); QVERIFY(m_service->port > 0); }
    void cleanupTestCase() { m_service.reset(); }
    void init() { m_service->setMode(QStringLiteral("normal")); }

    void requestsCarryTheirActionIdAndTokenOnlyWhereTheyBelong()
    {
        auto client = service();
        const auto status = client.makeRequest(QStringLiteral("status"), QStringLiteral("ID-1"),
                                               QStringLiteral("secret-token"), std::nullopt);
        QCOMPARE(status.method, QByteArray("GET"));
        QVERIFY(status.body.isEmpty());
        QCOMPARE(status.request.url().path(), QStringLiteral("/quillmar/registration.php"));
        QCOMPARE(QUrlQuery(status.request.url()).queryItems(),
                 (QList<std::pair<QString, QString>>{{"action", "status"}, {"id", "ID-1"}}));
        QCOMPARE(status.request.rawHeader("Authorization"), QByteArray("Bearer secret-token"));
        QVERIFY(!status.request.url().toString().contains(QStringLiteral("secret-token")));
        QVERIFY(status.request.header(QNetworkRequest::ContentTypeHeader).isNull());
        QCOMPARE(status.request.transferTimeout(), 90000);

        const auto inbox = client.makeRequest(QStringLiteral("inbox"), std::nullopt, QStringLiteral("t"), std::nullopt);
        QCOMPARE(QUrlQuery(inbox.request.url()).queryItems(),
                 (QList<std::pair<QString, QString>>{{"action", "inbox"}}));

        const auto decision = client.makeRequest(
            QStringLiteral("decision"), std::nullopt, QStringLiteral("t"),
            QJsonObject{{QStringLiteral("id"), QStringLiteral("ID-1")}, {QStringLiteral("revision"), 3},
                        {QStringLiteral("decision"), QStringLiteral("declined")},
                        {QStringLiteral("downloadURL"), QString()}});
        QCOMPARE(decision.method, QByteArray("POST"));
        QCOMPARE(decision.request.header(QNetworkRequest::ContentTypeHeader).toString(),
                 QStringLiteral("application/json"));
        const auto body = QJsonDocument::fromJson(decision.body).object();
        QCOMPARE(body.value(u"revision"), QJsonValue(3));
        QCOMPARE(body.value(u"downloadURL"), QJsonValue(QString()));
        QVERIFY(!decision.body.contains('\n'));
    }

    void theServiceSeesTheEnvelope()
    {
        auto client = service();
        const auto sent = runToEnd(client.send(client.makeRequest(QStringLiteral("inbox"), std::nullopt,
                                                                  publisherCredential, std::nullopt)));
        QVERIFY2(sent.value, qPrintable(sent.failureText()));
        QCOMPARE(sent.value->requests.value_or(QList<RegistrationRecord>()).size(), 0);
        const auto logged = m_service->lastRequest();
        QCOMPARE(logged.value(u"method").toString(), QStringLiteral("GET"));
        QCOMPARE(logged.value(u"authorization").toString(), QStringLiteral("Bearer ") + publisherCredential);
        QCOMPARE(logged.value(u"query").toArray(), (QJsonArray{QJsonArray{"action", "inbox"}}));
        QVERIFY(logged.value(u"body").toString().isEmpty());
    }

    void failuresReadAsTheirSentences_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message"); // empty: a decoding failure, not one of the fixed texts
        QTest::newRow("403 with an error text") << "error-text" << 403 << "The service is closed for maintenance.";
        QTest::newRow("403 with HTML") << "html" << 403 << RegistrationService::unavailableMessage;
        QTest::newRow("500 with a numeric error") << "numeric-error" << 500 << RegistrationService::unavailableMessage;
        QTest::newRow("302 with HTML") << "html" << 302 << RegistrationService::unavailableMessage;
        QTest::newRow("200 with HTML") << "html" << 200 << "";
        QTest::newRow("other protocol") << "bad-protocol" << 200 << RegistrationService::incompatibleMessage;
        QTest::newRow("no protocol") << "no-protocol" << 200 << "";
        QTest::newRow("record without revision") << "no-revision" << 200 << "";
    }
    void failuresReadAsTheirSentences()
    {
        QFETCH(QString, mode);
        QFETCH(int, status);
        QFETCH(QString, message);
        // A record for the status reply to carry.
        m_service->seed(QJsonObject{{"id", "SEEDED"}, {"deviceName", "Phone"}, {"udid", testUdid},
                                    {"replyEmail", "a@example.com"}, {"requestedBuild", "37"}, {"status", "pending"},
                                    {"message", "m"}, {"revision", 1}, {"createdAt", "x"}, {"updatedAt", "x"}});
        auto client = service();
        // Bind the token to the record first, in normal mode.
        auto request = client.makeRequest(QStringLiteral("request"), std::nullopt, QStringLiteral("bound-token"),
                                          QJsonObject{{"id", "SEEDED"}, {"deviceName", "Phone"}, {"udid", testUdid},
                                                      {"replyEmail", "a@example.com"}, {"requestedBuild", "37"},
                                                      {"consent", true}});
        QVERIFY(runToEnd(client.send(request)).value);
        m_service->setMode(mode, status);
        const auto sent = runToEnd(client.send(client.makeRequest(QStringLiteral("status"), QStringLiteral("SEEDED"),
                                                                  QStringLiteral("bound-token"), std::nullopt)));
        QVERIFY(sent.finished);
        QVERIFY(!sent.value);
        QVERIFY(sent.error);
        if (message.isEmpty()) {
            QCOMPARE(sent.error->domain(), QStringLiteral("RegistrationDecoding"));
        } else {
            QCOMPARE(sent.error->localizedDescription(), message);
        }
    }

    void anUntrustedCertificateIsATransportFailure()
    {
        // Without the per-run authority the service's certificate is refused; nothing is ignored.
        const auto trusted = QSslConfiguration::defaultConfiguration();
        auto untrusted = trusted;
        untrusted.setCaCertificates({});
        QSslConfiguration::setDefaultConfiguration(untrusted);
        auto client = service();
        const auto sent = runToEnd(client.send(
            client.makeRequest(QStringLiteral("inbox"), std::nullopt, publisherCredential, std::nullopt)));
        QSslConfiguration::setDefaultConfiguration(trusted);
        QVERIFY(sent.error);
        QCOMPARE(sent.error->domain(), QStringLiteral("QNetworkReply"));
        QCOMPARE(sent.error->code(), int(QNetworkReply::SslHandshakeFailedError));
    }

    void anEndpointThatIsNotSetUpSendsNothing()
    {
        RegistrationService client{QUrl()};
        const auto sent = runToEnd(client.send(
            client.makeRequest(QStringLiteral("inbox"), std::nullopt, publisherCredential, std::nullopt)));
        QVERIFY(sent.error);
        QCOMPARE(sent.error->localizedDescription(), registrationNotSetUp);
    }

    void settingsNameAnHttpsOriginOnly_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("endpoint"); // empty: not set up
        QTest::newRow("origin") << "https://apps.example.com" << "https://apps.example.com/quillmar/registration.php";
        QTest::newRow("trailing slash") << "https://apps.example.com/" << "https://apps.example.com/quillmar/registration.php";
        QTest::newRow("port") << "https://apps.example.com:8443" << "https://apps.example.com:8443/quillmar/registration.php";
        QTest::newRow("http") << "http://apps.example.com" << "";
        QTest::newRow("a path") << "https://apps.example.com/other" << "";
        QTest::newRow("user") << "https://u@apps.example.com" << "";
        QTest::newRow("missing") << "" << "";
    }
    void settingsNameAnHttpsOriginOnly()
    {
        QFETCH(QString, origin);
        QFETCH(QString, endpoint);
        UserDefaults defaults(TestEnvironment::current()->home() + QStringLiteral("/settings.db"));
        defaults.setString(RegistrationSettings::serviceKey, origin);
        const auto settings = RegistrationSettings::read(defaults);
        QCOMPARE(settings.endpoint.toString(), endpoint);
        QCOMPARE(settings.configured(), !endpoint.isEmpty());
        QCOMPARE(settings.python, QStringLiteral("/usr/bin/python3"));
        if (!endpoint.isEmpty())
            QVERIFY(settings.privacyPage.toString().endsWith(QStringLiteral("/quillmar/privacy.html")));
    }
};

QUILLMAR_TEST(RegistrationServiceTest)
#include "RegistrationServiceTest.moc"
