#include "LocalHost/BridgeProcess.h"
#include "LocalHostFixtures.h"
#include "Platform/LoopbackOwnership.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTcpServer>
#include <QTest>
#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace LocalHostFixtures;

namespace {
constexpr uint me = 1000;
constexpr uint someoneElse = 1001;
constexpr quint16 port = 19999;

// One row of the kernel's table, with words printed the way the kernel prints them.
QByteArray row4(quint32 address, quint16 localPort, int state, uint uid)
{
    return QStringLiteral("   0: %1:%2 00000000:0000 %3 00000000:00000000 00:00000000 00000000  %4        0 12345 1")
        .arg(htonl(address), 8, 16, QLatin1Char('0'))
        .arg(localPort, 4, 16, QLatin1Char('0'))
        .arg(state, 2, 16, QLatin1Char('0'))
        .arg(uid)
        .toUpper()
        .toLatin1();
}

QByteArray row6(const std::array<quint32, 4> &words, quint16 localPort, int state, uint uid)
{
    QString address;
    for (const auto word : words)
        address += QStringLiteral("%1").arg(htonl(word), 8, 16, QLatin1Char('0'));
    return QStringLiteral("   0: %1:%2 00000000000000000000000000000000:0000 %3 00000000:00000000 00:00000000 "
                          "00000000  %4        0 12345 1")
        .arg(address)
        .arg(localPort, 4, 16, QLatin1Char('0'))
        .arg(state, 2, 16, QLatin1Char('0'))
        .arg(uid)
        .toUpper()
        .toLatin1();
}

const QByteArray header =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
constexpr int listening = 0x0A;
constexpr int established = 0x01;
} // namespace

class ProcessAndPortTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void portOwnerReadsTheSocketTables_data()
    {
        QTest::addColumn<QByteArrayList>("tcp");
        QTest::addColumn<QByteArrayList>("tcp6");
        QTest::addColumn<LoopbackOwnership>("expected");

        const quint32 loopback = 0x7F000001;
        const std::array<quint32, 4> any6{0, 0, 0, 0};
        const std::array<quint32, 4> mapped6{0, 0, 0xFFFF, 0x7F000001};
        const std::array<quint32, 4> loopback6{0, 0, 0, 1};

        QTest::newRow("mine on 127.0.0.1")
            << QByteArrayList{row4(loopback, port, listening, me)} << QByteArrayList() << LoopbackOwnership::Ours;
        QTest::newRow("another user's on 127.0.0.1") << QByteArrayList{row4(loopback, port, listening, someoneElse)}
                                                     << QByteArrayList() << LoopbackOwnership::SomeoneElse;
        QTest::newRow("another user's on every address") << QByteArrayList{row4(0, port, listening, someoneElse)}
                                                         << QByteArrayList() << LoopbackOwnership::SomeoneElse;
        QTest::newRow("another user's beside mine")
            << QByteArrayList{row4(loopback, port, listening, me), row4(0, port, listening, someoneElse)}
            << QByteArrayList() << LoopbackOwnership::SomeoneElse;
        QTest::newRow("another port") << QByteArrayList{row4(loopback, port + 1, listening, someoneElse)}
                                      << QByteArrayList() << LoopbackOwnership::NoListener;
        QTest::newRow("a connection, not a listener") << QByteArrayList{row4(loopback, port, established, someoneElse)}
                                                      << QByteArrayList() << LoopbackOwnership::NoListener;
        QTest::newRow("a listener on another address") << QByteArrayList{row4(0xC0A80102, port, listening, someoneElse)}
                                                       << QByteArrayList() << LoopbackOwnership::NoListener;
        QTest::newRow("another user's on IPv6 any")
            << QByteArrayList() << QByteArrayList{row6(any6, port, listening, someoneElse)}
            << LoopbackOwnership::SomeoneElse;
        QTest::newRow("mine on the mapped loopback")
            << QByteArrayList() << QByteArrayList{row6(mapped6, port, listening, me)} << LoopbackOwnership::Ours;
        QTest::newRow("IPv6 loopback does not take IPv4 connections")
            << QByteArrayList() << QByteArrayList{row6(loopback6, port, listening, someoneElse)}
            << LoopbackOwnership::NoListener;
        QTest::newRow("empty tables") << QByteArrayList() << QByteArrayList() << LoopbackOwnership::NoListener;
        QTest::newRow("garbage lines") << QByteArrayList{"nonsense", "0: zz:yy"} << QByteArrayList{"::"}
                                       << LoopbackOwnership::NoListener;
    }

    void portOwnerReadsTheSocketTables()
    {
        QFETCH(QByteArrayList, tcp);
        QFETCH(QByteArrayList, tcp6);
        QFETCH(LoopbackOwnership, expected);
        const auto folder = TestEnvironment::current()->home();
        QVERIFY(writeFile(folder + QStringLiteral("/tcp"), header + tcp.join('\n') + '\n'));
        QVERIFY(writeFile(folder + QStringLiteral("/tcp6"), header + tcp6.join('\n') + '\n'));
        QCOMPARE(loopbackOwnership(port, QStringLiteral("127.0.0.1"), me, folder + QStringLiteral("/tcp"),
                                   folder + QStringLiteral("/tcp6")),
                 expected);
    }

    void missingTablesHoldNoListener()
    {
        const auto folder = TestEnvironment::current()->home();
        QCOMPARE(loopbackOwnership(port, QStringLiteral("127.0.0.1"), me, folder + QStringLiteral("/none"),
                                   folder + QStringLiteral("/none6")),
                 LoopbackOwnership::NoListener);
    }

    void aRealListenerOfThisProcessBelongsToTheUser()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const auto listeningPort = server.serverPort();
        QCOMPARE(loopbackOwnership(listeningPort), LoopbackOwnership::Ours);
        server.close();
        QCOMPARE(loopbackOwnership(listeningPort), LoopbackOwnership::NoListener);
    }

    void bridgePidMustNameARealProcessId_data()
    {
        QTest::addColumn<QJsonValue>("pid");
        QTest::newRow("zero") << QJsonValue(0);
        QTest::newRow("init") << QJsonValue(1);
        QTest::newRow("negative") << QJsonValue(-42);
        QTest::newRow("too large") << QJsonValue(double(std::numeric_limits<qint32>::max()) + 1);
        QTest::newRow("fraction") << QJsonValue(123.5);
        QTest::newRow("text") << QJsonValue(QStringLiteral("123"));
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined);
    }

    void bridgePidMustNameARealProcessId()
    {
        QFETCH(QJsonValue, pid);
        QCOMPARE(identifyBridgeProcess(pid), std::nullopt);
    }

    void aLiveProcessIsFollowedByItsStartTime()
    {
        const auto self = identifyBridgeProcess(QJsonValue(qint64(::getpid())));
        QVERIFY(self);
        QVERIFY(self->startTime);
        QVERIFY(isBridgeProcessAlive(*self));

        // The same id with another start time is another program now.
        auto reused = *self;
        reused.startTime = *self->startTime + 1;
        QVERIFY(!isBridgeProcessAlive(reused));
        auto unpinned = *self;
        unpinned.startTime.reset();
        QVERIFY(!isBridgeProcessAlive(unpinned));
    }

    void anEndedProcessIsGoneEvenBeforeItIsReaped()
    {
        const pid_t child = ::fork();
        if (child == 0) {
            ::pause();
            ::_exit(0);
        }
        QVERIFY(child > 0);
        const auto process = identifyBridgeProcess(QJsonValue(qint64(child)));
        QVERIFY(process && process->startTime);
        QVERIFY(isBridgeProcessAlive(*process));

        ::kill(child, SIGKILL);
        // Unreaped, kill(pid, 0) still succeeds: the zombie state tells.
        QTRY_VERIFY_WITH_TIMEOUT(!isBridgeProcessAlive(*process), 10000);
        QCOMPARE(::kill(child, 0), 0);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(!isBridgeProcessAlive(*process));
    }

    void startTimeIsReadAfterTheCommandName()
    {
        const auto proc = TestEnvironment::current()->home() + QStringLiteral("/proc");
        // A command name with spaces and parentheses; the start time is field 22.
        QByteArray stat = "4242 (odd) name (x) S";
        for (int field = 4; field <= 21; ++field)
            stat += " " + QByteArray::number(field);
        stat += " 987654 23 24\n";
        QVERIFY(writeFile(proc + QStringLiteral("/4242/stat"), stat));
        bool zombie = true;
        QCOMPARE(processStartTime(4242, &zombie, proc), std::optional<quint64>(987654));
        QVERIFY(!zombie);
        QCOMPARE(processStartTime(4243, nullptr, proc), std::nullopt);
    }
};

QUILLMAR_TEST(ProcessAndPortTest)
#include "ProcessAndPortTest.moc"
