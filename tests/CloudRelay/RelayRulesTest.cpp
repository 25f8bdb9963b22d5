#include "CloudRelay/CloudBridgeTransport.h"
#include "CloudRelay/CloudRelay.h"
#include "RelayTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

namespace {
const QString invalid = QStringLiteral("invalid");
const QString direct = QStringLiteral("direct");

// "" when the request may travel, else which refusal.
QString verdict(const QString &path, const QString &method)
{
    try {
        validateCloudRequest(path, method);
        return {};
    } catch (const QuillmarError &error) {
        if (error.domain() != cloudErrorDomain || error.code() != 1)
            return QStringLiteral("unexpected error: ") + error.localizedDescription();
        if (error.localizedDescription() == CloudRelayText::invalidRequest)
            return invalid;
        if (error.localizedDescription() == CloudRelayText::directOnly)
            return direct;
        return QStringLiteral("unexpected text: ") + error.localizedDescription();
    }
}

const QRegularExpression
    randomName(QStringLiteral("^request-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
const QRegularExpression digestName(QStringLiteral("^request-[0-9a-f]{64}$"));
} // namespace

class RelayRulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestsThatMayTravel_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("expected");

        QTest::newRow("GET") << "/projects"
                             << "GET" << QString();
        QTest::newRow("POST") << "/queue/submit"
                              << "POST" << QString();
        QTest::newRow("lower-case method") << "/projects"
                                           << "get" << invalid;
        QTest::newRow("other method") << "/projects"
                                      << "PUT" << invalid;
        QTest::newRow("empty method") << "/projects" << QString() << invalid;
        QTest::newRow("empty path") << QString() << "GET" << invalid;
        QTest::newRow("no leading slash") << "projects"
                                          << "GET" << invalid;
        QTest::newRow("two leading slashes") << "//evil.example/projects"
                                             << "GET" << invalid;
        QTest::newRow("backslash") << "/projects\\x"
                                   << "GET" << invalid;
        QTest::newRow("backslash in the query") << "/projects?a=\\"
                                                << "GET" << invalid;
        QTest::newRow("hash") << "/projects#x"
                              << "GET" << invalid;
        QTest::newRow("scheme separator in the query") << "/projects?next=http://x"
                                                       << "GET" << invalid;
        QTest::newRow("plain dot-dot segment") << "/a/../health"
                                               << "GET" << invalid;
        QTest::newRow("escaped dot-dot segment") << "/a/%2e%2E/health"
                                                 << "GET" << invalid;
        QTest::newRow("dots inside a name pass") << "/a/..b/c"
                                                 << "GET" << QString();
        QTest::newRow("escaped percent sign") << "/a%25b"
                                              << "GET" << invalid;
        QTest::newRow("escaped backslash") << "/a%5Cb"
                                           << "GET" << invalid;
        QTest::newRow("tab") << "/a\tb"
                             << "GET" << invalid;
        QTest::newRow("line break in the query") << "/a?x=1\n"
                                                 << "GET" << invalid;
        QTest::newRow("zero-width space") << QStringLiteral("/a\u200Bb") << "GET" << invalid;
        QTest::newRow("query with escapes passes") << "/events?after=3&q=a%20b%2Fc"
                                                   << "GET" << QString();
        QTest::newRow("desktop") << "/desktop"
                                 << "GET" << direct;
        QTest::newRow("desktop prefix") << "/desktopcontrol/x"
                                        << "POST" << direct;
        QTest::newRow("browser") << "/browser/open"
                                 << "POST" << direct;
        QTest::newRow("download file") << "/downloads/file/7"
                                       << "GET" << direct;
        QTest::newRow("escaped download file") << "/downloads/%66ile/7"
                                               << "GET" << direct;
        QTest::newRow("download catalogue passes") << "/downloads/catalog"
                                                   << "GET" << QString();
        QTest::newRow("app icon") << "/apps/icon/x"
                                  << "GET" << direct;
        QTest::newRow("apps pass") << "/apps"
                                   << "GET" << QString();
        QTest::newRow("iOS install") << "/ios/install/x"
                                     << "GET" << direct;
        QTest::newRow("updates") << "/updates/feed"
                                 << "GET" << direct;
        QTest::newRow("an invalid path is invalid before it is direct") << "/desktop\t"
                                                                        << "GET" << invalid;
    }

    void requestsThatMayTravel()
    {
        QFETCH(QString, path);
        QFETCH(QString, method);
        QFETCH(QString, expected);
        QCOMPARE(verdict(path, method), expected);
    }

    void controlCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::newRow("plain") << "/queue?x=1" << false;
        QTest::newRow("accented letters") << QStringLiteral("/caf\u00e9") << false;
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) << true;
        QTest::newRow("DEL") << QStringLiteral("a\u007f") << true;
        QTest::newRow("C1 control") << QStringLiteral("a\u0085") << true;
        QTest::newRow("zero-width joiner") << QStringLiteral("a\u200Db") << true;
        QTest::newRow("byte-order mark") << QStringLiteral("\uFEFFa") << true;
        QTest::newRow("format character beyond the first plane") << QString::fromUcs4(U"a\U000E0001") << true;
        QTest::newRow("emoji") << QString::fromUcs4(U"a\U0001F600") << false;
    }

    void controlCharacters()
    {
        QFETCH(QString, text);
        QFETCH(bool, found);
        QCOMPARE(hasControlCharacters(text), found);
    }

    void queueRequestsAreNamedByTheirBytes()
    {
        const QString path = QStringLiteral("/queue/submit");
        const QByteArray body = R"({"id":"r1","text":"hi"})";
        const auto name = cloudRequestRecordName(path, body);
        QVERIFY2(digestName.match(name).hasMatch(), qPrintable(name));
        QCOMPARE(cloudRequestRecordName(path, body), name);
        QCOMPARE(name.mid(8), QString::fromLatin1(
                                  QCryptographicHash::hash(path.toUtf8() + body, QCryptographicHash::Sha256).toHex()));
        // Only the exact bytes count: key order and white space make other names, as does another path.
        QVERIFY(cloudRequestRecordName(path, R"({"text":"hi","id":"r1"})") != name);
        QVERIFY(cloudRequestRecordName(path, R"({"id": "r1","text":"hi"})") != name);
        QVERIFY(cloudRequestRecordName(QStringLiteral("/queue/steer"), body) != name);
    }

    void otherRequestsGetRandomNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<QByteArray>>("body");
        QTest::newRow("empty id") << "/queue/submit" << std::optional<QByteArray>(R"({"id":""})");
        QTest::newRow("numeric id") << "/queue/submit" << std::optional<QByteArray>(R"({"id":7})");
        QTest::newRow("no id") << "/queue/submit" << std::optional<QByteArray>(R"({"text":"x"})");
        QTest::newRow("not an object") << "/queue/submit" << std::optional<QByteArray>(R"(["id"])");
        QTest::newRow("not JSON") << "/queue/submit" << std::optional<QByteArray>("id=1");
        QTest::newRow("queue without body") << "/queue" << std::optional<QByteArray>();
        QTest::newRow("other path with id") << "/rpc" << std::optional<QByteArray>(R"({"id":"r1"})");
    }

    void otherRequestsGetRandomNames()
    {
        QFETCH(QString, path);
        QFETCH(std::optional<QByteArray>, body);
        const auto first = cloudRequestRecordName(path, body);
        QVERIFY2(randomName.match(first).hasMatch(), qPrintable(first));
        QVERIFY(cloudRequestRecordName(path, body) != first);
    }

    void receipts_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        QTest::newRow("both members") << QByteArray(R"({"data":"aGk=","code":201})") << true;
        QTest::newRow("other members ignored") << QByteArray(R"({"code":201,"data":"aGk=","x":1})") << true;
        QTest::newRow("data not base64") << QByteArray(R"({"data":"a$b","code":201})") << false;
        QTest::newRow("no code") << QByteArray(R"({"data":"aGk="})") << false;
        QTest::newRow("code as text") << QByteArray(R"({"data":"aGk=","code":"201"})") << false;
        QTest::newRow("fractional code") << QByteArray(R"({"data":"aGk=","code":201.5})") << false;
        QTest::newRow("no data") << QByteArray(R"({"code":201})") << false;
        QTest::newRow("not an object") << QByteArray(R"([1])") << false;
        QTest::newRow("not JSON") << QByteArray("{") << false;
    }

    void receipts()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        const auto receipt = CloudRelayReceipt::fromJson(json);
        QCOMPARE(receipt.has_value(), readable);
        if (readable)
            QCOMPARE(*receipt, (CloudRelayReceipt{"hi", 201}));
    }

    void receiptsRoundTrip()
    {
        const CloudRelayReceipt receipt{QByteArray("\x00\xff{\"error\":1}", 13), 502};
        QCOMPARE(CloudRelayReceipt::fromJson(QJsonDocument(receipt.toJson()).toJson()), receipt);
    }

    void temporaryAssetFilesArePrivate()
    {
        const auto first = writeTemporaryAsset("first");
        const auto second = writeTemporaryAsset(QByteArray());
        QCOMPARE(QFileInfo(first).absolutePath(), temporaryAssetFolder());
        QCOMPARE(modeOf(temporaryAssetFolder()), mode_t(0700));
        QCOMPARE(modeOf(first), mode_t(0600));
        QVERIFY(QRegularExpression(QStringLiteral("/quillmar-cloud-[0-9A-F-]{36}$")).match(first).hasMatch());
        QVERIFY(first != second);
        QFile file(first);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("first"));
        QCOMPARE(QFileInfo(second).size(), 0);
        removeTemporaryAsset(first);
        removeTemporaryAsset(first); // already gone: no failure
        {
            const TemporaryAsset scoped("x");
            QVERIFY(QFile::exists(scoped.path()));
            removeTemporaryAsset(second);
        }
        QCOMPARE(QDir(temporaryAssetFolder()).entryList(QDir::Files), QStringList());
    }

    void assetsAreReadUpToTheSizeLimit()
    {
        CloudRecord record(cloudExchangeRecordType, {QStringLiteral("zone"), QStringLiteral("name")});
        QCOMPARE(readCloudAsset(record, QStringLiteral("output")), QByteArray());

        const TemporaryAsset atLimit(QByteArray(cloudSizeLimit, 'a'));
        record.set(QStringLiteral("output"), CloudAsset::file(atLimit.path()));
        QCOMPARE(readCloudAsset(record, QStringLiteral("output")).size(), cloudSizeLimit);

        const TemporaryAsset aboveLimit(QByteArray(cloudSizeLimit + 1, 'a'));
        record.set(QStringLiteral("output"), CloudAsset::file(aboveLimit.path()));
        QVERIFY_THROWS_EXCEPTION(QuillmarError, readCloudAsset(record, QStringLiteral("output")));
        try {
            readCloudAsset(record, QStringLiteral("output"));
        } catch (const QuillmarError &error) {
            QCOMPARE(error.localizedDescription(), CloudRelayText::responseTooLarge);
        }

        // A fetched asset that the store did not load because of its size.
        record.set(QStringLiteral("output"), CloudAsset::fetched(cloudSizeLimit + 1, std::nullopt));
        QVERIFY_THROWS_EXCEPTION(QuillmarError, readCloudAsset(record, QStringLiteral("output")));
        record.set(QStringLiteral("output"), CloudAsset::fetched(2, QByteArray("ok")));
        QCOMPARE(readCloudAsset(record, QStringLiteral("output")), QByteArray("ok"));
    }
};

QUILLMAR_TEST(RelayRulesTest)
#include "RelayRulesTest.moc"
