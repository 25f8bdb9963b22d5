#include "CrashHandler.h"
#include "StoreFixture.h"
#include "TestRegistry.h"

#include <QCryptographicHash>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {
QByteArray crashText(const QString &bundle, const QString &type, const QString &signal, bool oneLine = false)
{
    const QByteArray header =
        QStringLiteral(R"({"bundleID":"%1","app_version":"0.9","build_version":"5"})").arg(bundle).toUtf8();
    const QByteArray body =
        QStringLiteral(R"({"exception":{"type":"%1","signal":"%2"},"pid":42})").arg(type, signal).toUtf8();
    if (oneLine)
        return QStringLiteral(R"({"bundleID":"%1","exception":{"type":"%2","signal":"%3"}})")
            .arg(bundle, type, signal)
            .toUtf8();
    return header + "\n" + body;
}
} // namespace

class CrashScanTest : public QObject
{
    Q_OBJECT

    static void put(StoreFixture &f, const QString &name, const QByteArray &bytes, qint64 ageSeconds = 60)
    {
        QDir().mkpath(f.crashes());
        QFile file(f.crashes(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.flush(); // a later flush would stamp the time again
        file.setFileTime(f.now.addSecs(-ageSeconds), QFileDevice::FileModificationTime);
        file.close();
    }

private Q_SLOTS:
    void whichFilesAreReported_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("reported");
        const QString us = QStringLiteral("dev.example.Notes");
        QTest::newRow("abort") << "a.ips" << crashText(us, "EXC_CRASH", "SIGABRT") << qint64(60) << true;
        QTest::newRow("segfault, one line")
            << "a.ips" << crashText(us, "EXC_BAD_ACCESS", "SIGSEGV", true) << qint64(60) << true;
        QTest::newRow("killed") << "a.ips" << crashText(us, "EXC_CRASH", "SIGKILL") << qint64(60) << false;
        QTest::newRow("terminated") << "a.ips" << crashText(us, "EXC_CRASH", "SIGTERM") << qint64(60) << false;
        QTest::newRow("interrupted") << "a.ips" << crashText(us, "EXC_CRASH", "SIGINT") << qint64(60) << false;
        QTest::newRow("not an EXC_ type") << "a.ips" << crashText(us, "CRASH", "SIGABRT") << qint64(60) << false;
        QTest::newRow("another app") << "a.ips" << crashText("dev.example.Other", "EXC_CRASH", "SIGABRT") << qint64(60)
                                     << false;
        QTest::newRow("no exception") << "a.ips"
                                      << QByteArray(R"({"bundleID":"dev.example.Notes"})"
                                                    "\n{}")
                                      << qint64(60) << false;
        QTest::newRow("header not an object") << "a.ips" << QByteArray("[]\n{}") << qint64(60) << false;
        QTest::newRow("upper-case extension")
            << "a.IPS" << crashText(us, "EXC_CRASH", "SIGABRT") << qint64(60) << false;
        QTest::newRow("exactly 7 days old")
            << "a.ips" << crashText(us, "EXC_CRASH", "SIGABRT") << qint64(604800) << false;
        QTest::newRow("just under 7 days")
            << "a.ips" << crashText(us, "EXC_CRASH", "SIGABRT") << qint64(604799) << true;
        QTest::newRow("not UTF-8") << "a.ips" << QByteArray("\xff\xfe") + crashText(us, "EXC_CRASH", "SIGABRT")
                                   << qint64(60) << false;
    }

    void whichFilesAreReported()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, age);
        QFETCH(bool, reported);
        StoreFixture f;
        put(f, name, bytes, age);
        f.store.scanCrashReports();
        const auto reports = f.deliveredReports();
        QCOMPARE(reports.size(), reported ? 1 : 0);
        const auto seen = QJsonDocument::fromJson(StoreFixture::read(f.base("seen-crashes.json"))).array();
        QCOMPARE(seen.size(), reported ? 1 : 0);
        if (!reported)
            return;
        const auto &report = reports.first();
        const auto signature = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        QCOMPARE(report.value("kind").toString(), "crash");
        QCOMPARE(report.value("title").toString(), "App crashed on the previous run");
        QCOMPARE(report.value("sourceID").toString(), signature);
        QCOMPARE(seen.first().toString(), signature);
        QVERIFY(report.value("detail").toString().startsWith(QString::fromUtf8(bytes)));
    }

    void aCrashIsReportedOnceWithItsOwnVersion()
    {
        StoreFixture f;
        put(f, "a.ips", crashText("dev.example.Notes", "EXC_CRASH", "SIGABRT"));
        f.store.scanCrashReports();
        f.store.scanCrashReports();
        const auto reports = f.deliveredReports();
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first().value("version").toString(), "0.9");
        QCOMPARE(reports.first().value("build").toString(), "5");
        // Forgetting what was seen reports it again.
        QFile::remove(f.base("seen-crashes.json"));
        f.store.scanCrashReports();
        QCOMPARE(f.deliveredReports().size(), 2);
    }

    void theHandlersReportIsScannedAtTheNextStart_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("name");
        QTest::newRow("abort") << int(SIGABRT) << "SIGABRT";
        QTest::newRow("segmentation fault") << int(SIGSEGV) << "SIGSEGV";
    }

    void theHandlersReportIsScannedAtTheNextStart()
    {
        QFETCH(int, signal);
        QFETCH(QString, name);
#if defined(__SANITIZE_ADDRESS__)
        if (signal == SIGSEGV)
            QSKIP("AddressSanitizer answers a segmentation fault with its own report and exit, before our handler");
#endif
        StoreFixture f;
        f.store.setClock([] { return QDateTime::currentDateTimeUtc(); });
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            CrashHandler::install(f.crashes(), "dev.example.Notes", "1.2", "7");
            if (signal == SIGABRT)
                std::abort();
            *static_cast<volatile int *>(nullptr) = 1;
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), signal);
        const auto written = StoreFixture::files(f.crashes());
        QCOMPARE(written.size(), 1);
        QVERIFY(written.first().startsWith(QStringLiteral("dev.example.Notes-")));
        QVERIFY(written.first().endsWith(QStringLiteral("-%1.ips").arg(child)));
        QCOMPARE(StoreFixture::mode(f.crashes(written.first())), 0600);

        f.store.scanCrashReports();
        const auto reports = f.deliveredReports();
        QCOMPARE(reports.size(), 1);
        QVERIFY(reports.first().value("detail").toString().contains("\"signal\":\"" + name + "\""));
        f.store.scanCrashReports();
        QCOMPARE(f.deliveredReports().size(), 1);
    }

    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("reported");
        QTest::newRow("2097152") << qint64(2097152) << true;
        QTest::newRow("2097153") << qint64(2097153) << false;
    }

    void sizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, reported);
        StoreFixture f;
        auto bytes = crashText("dev.example.Notes", "EXC_CRASH", "SIGABRT");
        bytes.insert(bytes.size() - 1, QByteArray(",\"pad\":\"") + QByteArray(size - bytes.size() - 9, 'x') + "\"");
        QCOMPARE(bytes.size(), size);
        put(f, "big.ips", bytes);
        f.store.scanCrashReports();
        QCOMPARE(f.deliveredReports().size(), reported ? 1 : 0);
    }
};

QUILLMAR_TEST(CrashScanTest)
#include "CrashScanTest.moc"
