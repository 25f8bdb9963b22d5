#include "Registration/DeviceRegistrationModel.h"
#include "Registration/InstallationLink.h"
#include "Registration/RegistrationRecord.h"
#include "Registration/RegistrationRelay.h"

#include "TestRegistry.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

namespace {
QJsonObject fullRecord()
{
    return QJsonDocument::fromJson("{\"id\":\"0F3C1E7A-9B2D-4C1E-8F00-1234567890AB\",\"deviceName\":\"Ada's iPhone\",\n"
    "        \"udid\":\"00008110-001A2B3C4D5E6F70\",\"replyEmail\":\"ada@example.com\",\"requestedBuild\":\"37\",\"status\":\"approved\",\n"
    "        \"message\":\"Approved.\",\"downloadURL\":\"https://downloads.example.com/i/1\",\"revision\":4,\n"
    "        \"createdAt\":\"2026-01-02T03:04:05Z\",\"updatedAt\":\"2026-01-03T03:04:05Z\",\"availableBuild\":\"38\"}")
        .object();
}
} // namespace

class RegistrationRecordTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordsDecodeOnlyWithEveryRequiredKeyOfItsType_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined: the key is left out
        QTest::addColumn<bool>("decodes");
        QTest::newRow("complete") << QString() << QJsonValue() << true;
        QTest::newRow("no downloadURL") << "downloadURL" << QJsonValue(QJsonValue::Undefined) << true;
        QTest::newRow("no availableBuild") << "availableBuild" << QJsonValue(QJsonValue::Undefined) << true;
        QTest::newRow("no revision") << "revision" << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("revision as text") << "revision" << QJsonValue("4") << false;
        QTest::newRow("fractional revision") << "revision" << QJsonValue(4.5) << false;
        QTest::newRow("no id") << "id" << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("status a number") << "status" << QJsonValue(1) << false;
        QTest::newRow("downloadURL null") << "downloadURL" << QJsonValue(QJsonValue::Null) << false;
        QTest::newRow("unknown key ignored") << "colour" << QJsonValue("blue") << true;
    }
    void recordsDecodeOnlyWithEveryRequiredKeyOfItsType()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, decodes);
        auto object = fullRecord();
        if (!key.isEmpty()) {
            if (value.isUndefined())
                object.remove(key);
            else
                object.insert(key, value);
        }
        bool decoded = true;
        try {
            RegistrationRecord::fromJson(object);
        } catch (const QuillmarError &) {
            decoded = false;
        }
        QCOMPARE(decoded, decodes);
    }

    void recordsEncodeOptionalFieldsOnlyWhenPresent()
    {
        auto record = RegistrationRecord::fromJson(fullRecord());
        QCOMPARE(record.toJson(), fullRecord());
        QCOMPARE(record.toJson().value(u"revision").type(), QJsonValue::Double);
        record.downloadURL.reset();
        record.availableBuild.reset();
        const auto encoded = record.toJson();
        QVERIFY(!encoded.contains(u"downloadURL"));
        QVERIFY(!encoded.contains(u"availableBuild"));
        QCOMPARE(encoded.size(), 10);
        QCOMPARE(RegistrationRecord::fromJson(encoded), record);
        auto withEmpty = record;
        withEmpty.downloadURL = QString();
        QVERIFY(!(withEmpty == record)); // an empty link is not an absent one
    }

    void responsesFailAsAWholeOnOneBadRecord()
    {
        QJsonArray two;
        two.append(fullRecord());
        two.append(fullRecord());
        QJsonObject good;
        good.insert(QStringLiteral("protocol"), QStringLiteral("quillmar-registration-v1"));
        good.insert(QStringLiteral("requests"), two);
        QCOMPARE(RegistrationResponse::fromJson(good).requests->size(), 2);
        auto broken = fullRecord();
        broken.remove(QStringLiteral("revision"));
        QJsonArray oneBroken;
        oneBroken.append(fullRecord());
        oneBroken.append(broken);
        QJsonObject inList, single, noProtocol;
        inList.insert(QStringLiteral("protocol"), QStringLiteral("quillmar-registration-v1"));
        inList.insert(QStringLiteral("requests"), oneBroken);
        single.insert(QStringLiteral("protocol"), QStringLiteral("quillmar-registration-v1"));
        single.insert(QStringLiteral("request"), broken);
        noProtocol.insert(QStringLiteral("request"), fullRecord());
        for (const QJsonObject &bad : {inList, single, noProtocol}) {
            QVERIFY_THROWS_EXCEPTION(QuillmarError, RegistrationResponse::fromJson(bad));
        }
    }

    void onlyPublicHttpsLinksAreSafe_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("safe");
        QTest::newRow("public page") << "https://downloads.example.com/quillmar/install/1" << true;
        QTest::newRow("with a port") << "https://downloads.example.com:8443/i" << true;
        QTest::newRow("query and fragment") << "https://example.com/i?x=1#y" << true;
        QTest::newRow("plain http") << "http://downloads.example.com/i" << false;
        QTest::newRow("scheme in capitals") << "HTTPS://downloads.example.com/i" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("trailing line feed") << "https://downloads.example.com/i\n" << false;
        QTest::newRow("carriage return inside") << "https://downloads.example.com/\ri" << false;
        QTest::newRow("user name") << "https://ada@downloads.example.com/i" << false;
        QTest::newRow("user and empty password") << "https://ada:@downloads.example.com/i" << false;
        QTest::newRow("empty user") << "https://@downloads.example.com/i" << false;
        QTest::newRow("localhost") << "https://localhost/i" << false;
        QTest::newRow("tailnet machine") << "https://mac.tail1234.ts.net/i" << false;
        QTest::newRow("tailnet in capitals") << "https://MAC.TAIL1234.TS.NET/i" << false;
        QTest::newRow("dotted IPv4") << "https://192.168.1.20/i" << false;
        QTest::newRow("only digits") << "https://3232235796/i" << false;
        QTest::newRow("bracketed IPv6") << "https://[fe80::1]/i" << false;
        QTest::newRow("no host") << "https:///i" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("not a link") << "downloads.example.com" << false;
    }
    void onlyPublicHttpsLinksAreSafe()
    {
        QFETCH(QString, link);
        QFETCH(bool, safe);
        QCOMPARE(isSafeInstallationLink(link), safe);
    }

    void offlineRequestHasExactlyNineSortedKeys()
    {
        const auto bytes = DeviceRegistrationModel::offlineRequest(
            QStringLiteral("Ada\u2019s iPhone"), QStringLiteral("00008110-001A2B3C4D5E6F70"),
            QStringLiteral("  ada@example.com \n"), QString(), QStringLiteral("2026-12-17T16:00:00Z"));
        const auto object = QJsonDocument::fromJson(bytes).object();
        QCOMPARE(object.keys(), (QStringList{"deviceName", "platform", "replyEmail", "requestedAt", "requestedBuild",
                                            "schema", "status", "type", "udid"}));
        QCOMPARE(object.value(u"replyEmail").toString(), QStringLiteral("ada@example.com"));
        QCOMPARE(object.value(u"requestedBuild"), QJsonValue(QString()));
        QCOMPARE(object.value(u"schema"), QJsonValue(1));
        QCOMPARE(object.value(u"platform").toString(), QStringLiteral("iOS"));
        QCOMPARE(object.value(u"status").toString(), QStringLiteral("request-prepared-not-registered"));
        QCOMPARE(object.value(u"type").toString(), QStringLiteral("QuillmarDeviceRegistrationRequest"));
        // Written in that order, too, and pretty printed.
        QVERIFY(bytes.indexOf("deviceName") < bytes.indexOf("platform"));
        QVERIFY(bytes.indexOf("type") < bytes.indexOf("udid"));
        QVERIFY(bytes.contains('\n'));
        QVERIFY(registrationTimestamp().contains(QRegularExpression(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))));
    }

    void credentialSetupAcceptsOnlyTheCredentialForm_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        const QByteArray forty(40, 'a');
        QTest::newRow("40 and a line feed") << forty + "\n" << 0;
        QTest::newRow("100 with - and _") << QByteArray(98, 'Z') + "-_" << 0;
        QTest::newRow("39") << QByteArray(39, 'a') + "\n" << 1;
        QTest::newRow("101") << QByteArray(101, 'a') << 1;
        QTest::newRow("a space inside") << QByteArray(20, 'a') + " " + QByteArray(20, 'a') << 1;
        QTest::newRow("a full stop inside") << QByteArray(20, 'a') + "." + QByteArray(20, 'a') << 1;
        QTest::newRow("two lines") << forty + "\n" + forty + "\n" << 1;
        QTest::newRow("not UTF-8") << forty + "\xff" << 1;
        QTest::newRow("empty") << QByteArray() << 1;
    }
    void credentialSetupAcceptsOnlyTheCredentialForm()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QBuffer in(&input);
        in.open(QIODevice::ReadOnly);
        QByteArray outBytes, errBytes;
        QBuffer out(&outBytes), err(&errBytes);
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        QHash<QString, QString> saved;
        const int result = RegistrationRelay::configurePublisherCredential(
            in, out, err, [&saved](const QString &value, const QString &account) { saved.insert(account, value); },
            QStringLiteral("the test keyring"));
        QCOMPARE(result, status);
        if (status == 0) {
            QCOMPARE(saved.value(RegistrationRelay::publisherAccount), QString::fromLatin1(input.trimmed()));
            QCOMPARE(outBytes, QByteArray("Publisher registration controls configured in the test keyring.\n"));
            QVERIFY(!outBytes.contains(input.trimmed()));
            QVERIFY(errBytes.isEmpty());
        } else {
            QVERIFY(saved.isEmpty());
            QCOMPARE(errBytes, QByteArray("Publisher setup failed.\n"));
            QVERIFY(outBytes.isEmpty());
        }
    }

    void credentialSetupThatCannotSaveFails()
    {
        QByteArray input(40, 'a');
        QBuffer in(&input);
        in.open(QIODevice::ReadOnly);
        QByteArray outBytes, errBytes;
        QBuffer out(&outBytes), err(&errBytes);
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        const int result = RegistrationRelay::configurePublisherCredential(
            in, out, err,
            [](const QString &, const QString &) {
                throw QuillmarError(QStringLiteral("Secret Service"), 3, QStringLiteral("locked"));
            },
            QStringLiteral("the test keyring"));
        QCOMPARE(result, 1);
        QCOMPARE(errBytes, QByteArray("Publisher setup failed.\n"));
    }

    // The program's own mode, as the publisher runs it: the credential arrives on standard input.
    void credentialModeRunsAsAProcess_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::newRow("40 and a line feed") << QByteArray(40, 'k') + "\n" << 0;
        QTest::newRow("39") << QByteArray(39, 'k') + "\n" << 1;
        QTest::newRow("101") << QByteArray(101, 'k') + "\n" << 1;
        QTest::newRow("a space") << QByteArray(20, 'k') + " " + QByteArray(20, 'k') + "\n" << 1;
        QTest::newRow("two lines") << QByteArray(40, 'k') + "\n" + QByteArray(40, 'k') + "\n" << 1;
    }
    void credentialModeRunsAsAProcess()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QProcess program;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILLMAR_SECRET_STORE"), QStringLiteral("file"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QUILLMAR_PROGRAM), {QStringLiteral("--configure-registration-admin")});
        QVERIFY(program.waitForStarted(60000));
        program.write(input);
        program.closeWriteChannel();
        QVERIFY(program.waitForFinished(120000));
        const auto out = program.readAllStandardOutput();
        const auto err = program.readAllStandardError();
        QCOMPARE(program.exitCode(), status);
        QVERIFY(!out.contains(input.trimmed()));
        QVERIFY(!err.contains(input.trimmed()));
        if (status == 0)
            QVERIFY2(out.startsWith("Publisher registration controls configured in "), out.constData());
        else
            QVERIFY2(err.contains("Publisher setup failed.\n"), err.constData());
    }
};

QUILLMAR_TEST(RegistrationRecordTest)
#include "RegistrationRecordTest.moc"
