#include "Registration/RegistrationRelay.h"
#include "Registration/RegistrationScript.h"

#include "RegistrationFixture.h"
#include "RunTask.h"
#include "TestRegistry.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTest>

namespace {
// A registration script that prints what the test says and exits with the status it says.
const char *standInScript = "import os, sys\n"
    "sys.stdout.write(os.environ.get(\"STANDIN_OUTPUT\", \"\"))\n"
    "sys.exit(int(os.environ.get(\"STANDIN_STATUS\", \"0\")))\n"
    "";

QJsonObject record(const QString &id, const QString &status, const QString &requested,
                   std::optional<QString> available = std::nullopt)
{
    QJsonObject object{{"id", id}, {"deviceName", "Ada's iPhone"}, {"udid", testUdid}, {"replyEmail", "a@example.com"},
                       {"requestedBuild", requested}, {"status", status}, {"message", "m"}, {"revision", 2},
                       {"createdAt", "2026-12-17T10:00:00Z"}, {"updatedAt", "2026-12-17T10:00:00Z"}};
    if (available)
        object.insert(QStringLiteral("availableBuild"), *available);
    return object;
}

QJsonObject body(const QJsonObject &logged)
{
    return QJsonDocument::fromJson(logged.value(u"body").toString().toUtf8()).object();
}

QString actionOf(const QJsonObject &logged)
{
    return logged.value(u"query").toArray().at(0).toArray().at(1).toString();
}
} // namespace

// The publisher's approval: the check of a signed IPA, the build rule and the upload in parts.
class RegistrationApprovalTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<RegistrationServiceProcess> m_service;
    QTemporaryDir m_files;

    QString writeFile(const QString &name, qint64 size)
    {
        QFile file(m_files.filePath(name));
        file.open(QIODevice::WriteOnly);
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        for (qint64 written = 0; written < size; written += chunk.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - written));
        }
        return file.fileName();
    }
    QString sparseFile(const QString &name, qint64 size)
    {
        QFile file(m_files.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.resize(size);
        return file.fileName();
    }
    void scriptSays(const QByteArray &output, int status = 0)
    {
        qputenv("STANDIN_OUTPUT", output);
        qputenv("STANDIN_STATUS", QByteArray::number(status));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QFile script(m_files.filePath(QStringLiteral("standin.py")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(standInScript);
        script.close();
        RegistrationScript::setScriptOverride(script.fileName());
        m_service = std::make_unique<RegistrationServiceProcess>();
        QVERIFY(m_service->port > 0);
    }
    void cleanupTestCase()
    {
        RegistrationScript::setScriptOverride(QString());
        m_service.reset();
    }

    void aFileOfTwoAndAHalfPartsGoesInThreeParts()
    {
        RelayFixture fixture(m_service->origin());
        fixture.makePublisher();
        auto &relay = *fixture.relay;
        m_service->seed(record(QStringLiteral("PARTS"), QStringLiteral("pending"), QStringLiteral("37")));
        runToEnd(relay.refresh());
        const auto found = std::find_if(relay.inbox().cbegin(), relay.inbox().cend(),
                                        [](const RegistrationRecord &r) { return r.id == QLatin1String("PARTS"); });
        QVERIFY(found != relay.inbox().cend());
        const auto request = *found;
        relay.setApproving(request);
        scriptSays("{\"build\": \"37\", \"version\": \"1.4\", \"otaEligible\": true, \"profileExpires\": 1893456000}");
        const auto ipa = writeFile(QStringLiteral("parts.ipa"), 2621440);
        QStringList progress;
        connect(&relay, &RegistrationRelay::uploadProgressChanged, this,
                [&] { progress.append(relay.uploadProgress()); });
        const auto before = m_service->log().size();
        const auto approved = runToEnd(relay.approve(request, ipa, QString(1200, u'n')));
        QVERIFY2(approved.value, qPrintable(approved.failureText()));
        QCOMPARE(progress, (QStringList{"Checking the signed IPA for this iPhone\u2026", "Uploading signed IPA: 0%",
                                        "Uploading signed IPA: 40%", "Uploading signed IPA: 80%",
                                        "Verifying upload and sending installation link\u2026", ""}));
        const auto log = m_service->log();
        QList<QString> actions;
        QList<qsizetype> partSizes;
        for (auto at = before; at < log.size(); ++at) {
            const auto entry = log.at(at).toObject();
            actions.append(actionOf(entry));
            QCOMPARE(entry.value(u"authorization").toString(), QStringLiteral("Bearer ") + publisherCredential);
            if (actionOf(entry) == QLatin1String("upload-part")) {
                QCOMPARE(body(entry).value(u"index").toInt(), partSizes.size());
                partSizes.append(QByteArray::fromBase64(body(entry).value(u"data").toString().toLatin1()).size());
            }
        }
        QCOMPARE(actions, (QList<QString>{"upload-begin", "upload-part", "upload-part", "upload-part", "upload-finish"}));
        QCOMPARE(partSizes, (QList<qsizetype>{1048576, 1048576, 524288}));
        const auto begin = body(log.at(before).toObject());
        QCOMPARE(begin.value(u"releaseNotes").toString().size(), 1000);
        QCOMPARE(begin.value(u"size"), QJsonValue(2621440));
        QCOMPARE(begin.value(u"revision"), QJsonValue(2));
        QCOMPARE(begin.value(u"updating"), QJsonValue(false));
        QFile file(ipa);
        file.open(QIODevice::ReadOnly);
        QCOMPARE(begin.value(u"sha256").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()));
        QCOMPARE(begin.value(u"ota").toObject(),
                 (QJsonObject{{"eligible", true}, {"version", "1.4"}, {"bundleIdentifier", "com.brennock.Quillmar"},
                              {"teamIdentifier", "ABCDE12345"}, {"profileExpires", 1893456000}}));
        const auto after = std::find_if(relay.inbox().cbegin(), relay.inbox().cend(),
                                        [](const RegistrationRecord &r) { return r.id == QLatin1String("PARTS"); });
        QCOMPARE(after->status, QStringLiteral("approved"));
        QVERIFY(!relay.approving());
        QCOMPARE(relay.message(), RegistrationRelay::approvedMessage);
        QVERIFY(!relay.working());
    }

    void aFileOfExactlyOnePartIsOnePart()
    {
        RelayFixture fixture(m_service->origin());
        fixture.makePublisher();
        auto &relay = *fixture.relay;
        m_service->seed(record(QStringLiteral("ONE"), QStringLiteral("pending"), QStringLiteral("37")));
        scriptSays("{\"build\": \"37\"}");
        const auto before = m_service->log().size();
        const auto approved = runToEnd(relay.approve(RegistrationRecord::fromJson(record("ONE", "pending", "37")),
                                                     writeFile(QStringLiteral("one.ipa"), 1048576), QString()));
        QVERIFY2(approved.value, qPrintable(approved.failureText()));
        const auto log = m_service->log();
        QCOMPARE(log.size() - before, 3);
        QCOMPARE(body(log.at(before).toObject()).value(u"releaseNotes").toString(), QString());
        QCOMPARE(body(log.at(before + 1).toObject()).value(u"index"), QJsonValue(0));
    }

    void theBuildRuleDecidesBeforeAnythingIsSent_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("available"); // empty: none
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<QString>("failure"); // empty: approved
        const QString mismatch = QStringLiteral("The IPA must match the recipient\u2019s requested Quillmar build 37.");
        const QString newer = QStringLiteral("Choose a newer signed iPhone build.");
        const QByteArray ota = ", \"otaEligible\": true}";
        QTest::newRow("requested build") << "pending" << "37" << "" << QByteArray("{\"build\": \"37\"") + ota << 0 << "";
        QTest::newRow("another build") << "pending" << "37" << "" << QByteArray("{\"build\": \"38\"") + ota << 0 << mismatch;
        QTest::newRow("update 39 over 38") << "approved" << "37" << "38" << QByteArray("{\"build\": \"39\"") + ota << 0 << "";
        QTest::newRow("update 38.1 over 38") << "approved" << "37" << "38" << QByteArray("{\"build\": \"38.1\"") + ota << 0 << "";
        QTest::newRow("update 38 over 38") << "approved" << "37" << "38" << QByteArray("{\"build\": \"38\"") + ota << 0 << newer;
        QTest::newRow("update 38.0 over 38") << "approved" << "37" << "38" << QByteArray("{\"build\": \"38.0\"") + ota << 0 << newer;
        QTest::newRow("update 37 over 38") << "approved" << "37" << "38" << QByteArray("{\"build\": \"37\"") + ota << 0 << newer;
        QTest::newRow("update over requested") << "approved" << "37" << "" << QByteArray("{\"build\": \"38\"") + ota << 0 << "";
        QTest::newRow("development update") << "approved" << "37" << "38" << QByteArray("{\"build\": \"39\"}") << 0
                                           << "Export an Ad Hoc distribution IPA for iPhone updates. Development-signed "
                                              "builds require the computer installation method.";
        QTest::newRow("log lines around the object") << "pending" << "37" << ""
                                                    << QByteArray("checking\n{\"build\": \"37\"}\ndone\n") << 0 << mismatch;
        QTest::newRow("script error") << "pending" << "37" << "" << QByteArray("{\"error\": \"Not covered.\"}") << 1
                                     << "Not covered.";
        QTest::newRow("script silent failure") << "pending" << "37" << "" << QByteArray() << 1
                                              << "The IPA signature could not be verified.";
    }
    void theBuildRuleDecidesBeforeAnythingIsSent()
    {
        QFETCH(QString, status);
        QFETCH(QString, requested);
        QFETCH(QString, available);
        QFETCH(QByteArray, output);
        QFETCH(int, exitStatus);
        QFETCH(QString, failure);
        RelayFixture fixture(m_service->origin());
        fixture.makePublisher();
        auto &relay = *fixture.relay;
        const auto id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const auto seeded = record(id, status, requested, available.isEmpty() ? std::nullopt : std::optional(available));
        m_service->seed(seeded);
        scriptSays(output, exitStatus);
        const auto before = m_service->log().size();
        const auto approved =
            runToEnd(relay.approve(RegistrationRecord::fromJson(seeded), writeFile(id + ".ipa", 5000), QString()));
        QVERIFY(approved.finished);
        if (failure.isEmpty()) {
            QVERIFY2(approved.value, qPrintable(approved.failureText()));
            QCOMPARE(body(m_service->log().at(before).toObject()).value(u"updating"),
                     QJsonValue(status == QLatin1String("approved")));
        } else {
            QCOMPARE(approved.failureText(), failure);
            QCOMPARE(m_service->log().size(), before);
        }
        QVERIFY(!relay.working());
        QVERIFY(relay.uploadProgress().isEmpty());
    }

    void sizesOutsideOneByteTo256MiBAreRefused_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("failure");
        const QString tooLarge = QStringLiteral("Choose a signed IPA up to 256 MB.");
        QTest::newRow("empty") << qint64(0) << tooLarge;
        QTest::newRow("one byte too many") << qint64(268435457) << tooLarge;
        QTest::newRow("largest") << qint64(268435456) << "checked";
    }
    void sizesOutsideOneByteTo256MiBAreRefused()
    {
        QFETCH(qint64, size);
        QFETCH(QString, failure);
        RelayFixture fixture(m_service->origin());
        fixture.makePublisher();
        scriptSays("{\"error\": \"checked\"}", 1);
        const auto approved = runToEnd(fixture.relay->approve(
            RegistrationRecord::fromJson(record("SIZE", "pending", "37")), sparseFile(QStringLiteral("size.ipa"), size),
            QString()));
        QCOMPARE(approved.failureText(), failure);
    }

    void aMissingScriptSaysSo()
    {
        RegistrationScript::setScriptOverride(m_files.filePath(QStringLiteral("absent.py")));
        RelayFixture fixture(m_service->origin());
        fixture.makePublisher();
        const auto approved = runToEnd(fixture.relay->approve(
            RegistrationRecord::fromJson(record("MISSING", "pending", "37")), writeFile(QStringLiteral("m.ipa"), 10),
            QString()));
        RegistrationScript::setScriptOverride(m_files.filePath(QStringLiteral("standin.py")));
        QCOMPARE(approved.failureText(), QStringLiteral("The bundled IPA validator is missing."));
    }

    void aHardwareIdThatCouldReadAsAnOptionIsNeverPassed_data()
    {
        QTest::addColumn<QString>("udid");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("modern") << "00008110-001A2B3C4D5E6F70" << true;
        QTest::newRow("classic 40 hex") << "0123456789abcdef0123456789abcdef01234567" << true;
        QTest::newRow("an option") << "--destination=/etc/quillmar-evil-000000" << false;
        QTest::newRow("a path") << "../../../../etc/passwd-0000000000000000" << false;
        QTest::newRow("23 characters") << "00008110-001A2B3C4D5E6" << false;
        QTest::newRow("41 characters") << "0123456789abcdef0123456789abcdef012345678" << false;
        QTest::newRow("empty") << "" << false;
    }
    void aHardwareIdThatCouldReadAsAnOptionIsNeverPassed()
    {
        QFETCH(QString, udid);
        QFETCH(bool, accepted);
        QCOMPARE(RegistrationScript::isSafeUdid(udid), accepted);
    }
};

QUILLMAR_TEST(RegistrationApprovalTest)
#include "RegistrationApprovalTest.moc"
