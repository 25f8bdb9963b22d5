#include "QuillmarFailureCause.h"
#include "QuillmarReportStore.h"
#include "QuillmarReports.h"
#include "StoreFixture.h"
#include "TestRegistry.h"

#include <QRegularExpression>
#include <QTest>

class ReportStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void redaction_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("redacted");
        QTest::newRow("bearer in any case") << "sent BeArEr abc.DEF-123/+~ then"
                                            << "sent BeArEr [REDACTED] then";
        QTest::newRow("authorization header") << "Authorization: Bearer abc123"
                                              << "Authorization: [REDACTED] [REDACTED]";
        QTest::newRow("key inside a longer word") << "client_secret=hunter2, next"
                                                  << "client_secret=[REDACTED], next";
        QTest::newRow("api key spellings") << "apikey: a;API-KEY=b api_key = c"
                                           << "apikey: [REDACTED];API-KEY=[REDACTED] api_key = [REDACTED]";
        QTest::newRow("access token") << "access_token=xyz"
                                      << "access_token=[REDACTED]";
        QTest::newRow("json member") << "{\"password\": \"p\\\"w d\", \"user\": \"ann\"}"
                                     << "{\"password\": \"[REDACTED]\", \"user\": \"ann\"}";
        QTest::newRow("mac home") << "/Users/ann/Library/x"
                                  << "~/Library/x";
        QTest::newRow("linux home") << "open /home/bob/notes.txt failed"
                                    << "open ~/notes.txt failed";
        QTest::newRow("the user's home") << QDir::homePath() + "/a.txt"
                                         << "~/a.txt";
        QTest::newRow("nothing to hide") << "plain words: fine"
                                         << "plain words: fine";
    }

    void redaction()
    {
        QFETCH(QString, text);
        QFETCH(QString, redacted);
        QCOMPARE(QuillmarReportStore::redact(text), redacted);
    }

    void redactionCutsLongTextsByCharacters()
    {
        const QString emoji = QStringLiteral("\U0001F600");
        const auto text = QString(emoji).repeated(QuillmarReportStore::redactLimit + 10);
        const auto cut = QuillmarReportStore::redact(text);
        QCOMPARE(cut.size(), qsizetype(2) * QuillmarReportStore::redactLimit);
        QVERIFY(cut.endsWith(emoji));
    }

    void causesReadOnlyTheirExactNames()
    {
        const QStringList names{"unexpected",   "userCancelled",        "userInput",   "permissionDenied",
                                "missingSetup", "expectedConnectivity", "unclassified"};
        for (int index = 0; index < names.size(); ++index) {
            const auto cause = static_cast<QuillmarFailureCause>(index);
            QCOMPARE(rawValue(cause), names.at(index));
            QCOMPARE(failureCause(names.at(index)), std::optional(cause));
        }
        for (const auto &other : {"Unexpected", "userReported", "", "unexpected "})
            QCOMPARE(failureCause(QString::fromLatin1(other)), std::nullopt);
    }

    void startWritesOneLogLineAndLaunchRecordOnce()
    {
        StoreFixture f;
        f.store.start();
        f.store.start();
        QCOMPARE(StoreFixture::read(f.base("current.log")), QByteArray("2026-03-04T05:06:07Z App started\n"));
        const auto spooled = StoreFixture::files(f.spool());
        QCOMPARE(spooled.size(), 1);
        const auto record = StoreFixture::readObject(f.spool(spooled.first()));
        QCOMPARE(record.size(), 3);
        QCOMPARE(record.value("kind").toString(), "launch");
        QCOMPARE(record.value("app").toString(), "dev.example.Notes");
        QCOMPARE(record.value("id").toString() + ".json", spooled.first());
        QVERIFY(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")
                    .match(record.value("id").toString())
                    .hasMatch());
        QCOMPARE(StoreFixture::mode(f.spool(spooled.first())), 0600);
        QCOMPARE(StoreFixture::mode(f.base("current.log")), 0600);
        QCOMPARE(StoreFixture::mode(f.base()), 0700);
    }

    void onlyUnexpectedFailuresBecomeReports()
    {
        StoreFixture f;
        f.store.recordFailure(QuillmarFailureCause::UserInput, "Saving", "name is empty");
        QCOMPARE(f.deliveredReports().size(), 0);
        f.store.recordFailure(QuillmarFailureCause::Unexpected, "Syncing", "password=abc rejected");
        const auto log = QString::fromUtf8(StoreFixture::read(f.base("current.log")));
        QVERIFY(log.contains("userInput: Saving: name is empty\n"));
        const auto reports = f.deliveredReports();
        QCOMPARE(reports.size(), 1);
        const auto &report = reports.first();
        QCOMPARE(report.keys().size(), 9);
        QCOMPARE(report.value("kind").toString(), "failure");
        QCOMPARE(report.value("cause").toString(), "unexpected");
        QCOMPARE(report.value("title").toString(), "Syncing");
        QCOMPARE(report.value("sourceID").toString(), report.value("id").toString());
        QCOMPARE(report.value("version").toString(), "1.2");
        QCOMPARE(report.value("build").toString(), "7");
        // The recent log holds the failure's own line, redacted like the rest.
        QVERIFY(report.value("detail").toString().startsWith("password=[REDACTED] rejected\n\nRecent log:\n"));
        QVERIFY(report.value("detail").toString().endsWith("unexpected: Syncing: password=[REDACTED] rejected\n"));
        QCOMPARE(StoreFixture::files(f.base("Sent")).size(), 1);
        QCOMPARE(StoreFixture::files(f.base("Pending")).size(), 0);
    }

    void bugReportsAndAppsWithoutAnIdentifier()
    {
        StoreFixture f(AppInfo{});
        QVERIFY(f.store.writeReport({"bug", "User bug report", "  it broke  ", "userReported", {}, {}, {}}));
        const auto report = f.deliveredReports().value(0);
        QCOMPARE(report.value("app").toString(), "unknown.app");
        QCOMPARE(report.value("kind").toString(), "bug");
        QCOMPARE(report.value("cause").toString(), "userReported");
        QCOMPARE(report.value("sourceID").toString(), report.value("id").toString());
        QCOMPARE(report.value("version"), QJsonValue(QString()));
        QVERIFY(report.value("detail").toString().startsWith("  it broke  \n\nRecent log:\n"));
        QVERIFY(QuillmarReportStore(AppInfo{}).base().endsWith("/unknown.app/QuillmarReports"));
    }

    void theLogRotatesOnlyAboveOneMebibyte_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        QTest::newRow("1048576") << qint64(1048576) << false;
        QTest::newRow("1048577") << qint64(1048577) << true;
    }

    void theLogRotatesOnlyAboveOneMebibyte()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        StoreFixture f;
        QDir().mkpath(f.base());
        QFile previous(f.base("previous.log"));
        QVERIFY(previous.open(QIODevice::WriteOnly));
        previous.write("old");
        previous.close();
        QFile current(f.base("current.log"));
        QVERIFY(current.open(QIODevice::WriteOnly));
        current.write(QByteArray(size, 'a'));
        current.close();
        f.store.appendLog("next");
        const QByteArray line("2026-03-04T05:06:07Z next\n");
        QCOMPARE(StoreFixture::read(f.base("current.log")).size(), rotated ? line.size() : size + line.size());
        QCOMPARE(StoreFixture::read(f.base("previous.log")).size(), rotated ? size : 3);
    }

    void deliveryTakesOnlyJsonAndKeepsTheLast200Sent()
    {
        StoreFixture f;
        QDir().mkpath(f.base("Pending"));
        QDir().mkpath(f.base("Sent"));
        for (const auto &name : {"note.txt", "UPPER.JSON"}) {
            QFile file(f.base("Pending/") + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        for (int index = 0; index < 200; ++index) {
            QFile file(f.base("Sent/") + QStringLiteral("B%1.json").arg(index, 3, 10, QLatin1Char('0')));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QFile pending(f.base("Pending/A.json"));
        QVERIFY(pending.open(QIODevice::WriteOnly));
        pending.write("{\"id\":\"A\"}");
        pending.close();
        f.store.deliverPending();
        QCOMPARE(StoreFixture::files(f.base("Pending")), QStringList({"UPPER.JSON", "note.txt"}));
        QCOMPARE(StoreFixture::read(f.spool("A.json")), QByteArray("{\"id\":\"A\"}"));
        const auto sent = StoreFixture::files(f.base("Sent"));
        QCOMPARE(sent.size(), 200);
        QVERIFY(!sent.contains("A.json")); // sorts first of 201, so it goes
        QVERIFY(sent.contains("B000.json"));
    }

    void anOutboxThatCannotBeMadeDefersDelivery()
    {
        StoreFixture f;
        QFile blocker(f.folder.filePath("spool"));
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        QVERIFY(f.store.writeReport({"bug", "t", "d", "userReported", {}, {}, {}}));
        f.store.deliverPending();
        QCOMPARE(StoreFixture::files(f.base("Pending")).size(), 1);
        const auto log = QString::fromUtf8(StoreFixture::read(f.base("current.log")));
        QCOMPARE(log.count("Report delivery deferred until the next launch or report"), 2);
        QVERIFY(log.contains("Launch recovery deferred") == false);
    }

    void theSharedStoreWorksOffTheCallersThread()
    {
        QTemporaryDir data;
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        QuillmarReports::setAppInfo({"dev.example.Shared", "2", "3", {}, {}, {}});
        QuillmarReports::start();
        QuillmarReports::reportBug("User bug report", "it broke");
        QuillmarReports::finish(); // runs what was queued, then joins the thread
        const auto outbox = data.filePath("Quillmar/AppReportOutbox");
        QCOMPARE(StoreFixture::files(outbox).size(), 2);
        QVERIFY(QFile::exists(data.filePath("dev.example.Shared/QuillmarReports/current.log")));
    }
};

QUILLMAR_TEST(ReportStoreTest)
#include "ReportStoreTest.moc"
