#include "App/LinkRelay.h"

#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "WaitBound.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
QString socketPath()
{
    return TestEnvironment::current()->home() + QStringLiteral("/links");
}

// A socket file whose listener has gone, as a finished instance leaves it.
void leaveStaleSocket(const QString &path)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto encoded = path.toLocal8Bit();
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    QCOMPARE(::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(descriptor);
}
} // namespace

class LinkRelayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void aSecondLaunchHandsItsLinksToTheFirst()
    {
        LinkRelay first(socketPath());
        QVERIFY(first.listen());
        QSignalSpy received(&first, &LinkRelay::linksReceived);

        LinkRelay second(socketPath());
        const QStringList links{QStringLiteral("quillmar-host://downloads"),
                                QStringLiteral("quillmar://project?bridge=7c9e6679-7425-40de-944b-e07fc1f90ae7&id=a")};
        QVERIFY(second.handOver(links));
        QVERIFY(received.wait(TestWait::hang));
        QCOMPARE(received.first().first().toStringList(), links);
    }

    void aSecondLaunchWithoutLinksAsksForAWindow()
    {
        LinkRelay first(socketPath());
        QVERIFY(first.listen());
        QSignalSpy activation(&first, &LinkRelay::activationRequested);
        QSignalSpy received(&first, &LinkRelay::linksReceived);
        QVERIFY(LinkRelay(socketPath()).handOver({}));
        QVERIFY(activation.wait(TestWait::hang));
        QCOMPARE(received.count(), 0);
    }

    void withNobodyListeningTheLaunchGoesOnAlone()
    {
        QVERIFY(!LinkRelay(socketPath()).handOver({QStringLiteral("quillmar-host://downloads")}, 1000));
    }

    void aSocketLeftBehindIsTakenOver()
    {
        leaveStaleSocket(socketPath());
        QVERIFY(QFileInfo::exists(socketPath()));
        LinkRelay relay(socketPath());
        QVERIFY(relay.listen());
        QSignalSpy received(&relay, &LinkRelay::linksReceived);
        QVERIFY(LinkRelay(socketPath()).handOver({QStringLiteral("quillmar-host://bridge-setup")}));
        QVERIFY(received.wait(TestWait::hang));
    }

    void aRunningInstanceKeepsItsSocket()
    {
        LinkRelay first(socketPath());
        QVERIFY(first.listen());
        LinkRelay second(socketPath());
        QVERIFY(!second.listen());
        QSignalSpy received(&first, &LinkRelay::linksReceived);
        QVERIFY(LinkRelay(socketPath()).handOver({QStringLiteral("quillmar-host://downloads")}));
        QVERIFY(received.wait(TestWait::hang));
    }

    void foreignMessagesAndNonLinksAreDropped()
    {
        LinkRelay relay(socketPath());
        QVERIFY(relay.listen());
        QSignalSpy received(&relay, &LinkRelay::linksReceived);
        QSignalSpy activation(&relay, &LinkRelay::activationRequested);

        QLocalSocket stranger;
        stranger.connectToServer(socketPath());
        QVERIFY(stranger.waitForConnected(TestWait::hang));
        stranger.write("quillmar-host://downloads\n");
        QVERIFY(stranger.waitForBytesWritten(TestWait::hang));
        stranger.disconnectFromServer();

        QLocalSocket mixed;
        mixed.connectToServer(socketPath());
        QVERIFY(mixed.waitForConnected(TestWait::hang));
        mixed.write("quillmar-links 1\nrm -rf /\nquillmar-host://permissions\nhttps://example.com\n");
        QVERIFY(mixed.waitForBytesWritten(TestWait::hang));
        mixed.disconnectFromServer();

        QVERIFY(received.wait(TestWait::hang));
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toStringList(), QStringList{QStringLiteral("quillmar-host://permissions")});
        QCOMPARE(activation.count(), 0);
    }

    void linkArgumentsAreTheLinksAsWritten()
    {
        const QStringList arguments{QStringLiteral("quillmar-host://downloads"), QStringLiteral("--verbose"),
                                    QStringLiteral("Quillmar-Host://Downloads"), QStringLiteral("https://example.com"),
                                    QStringLiteral("quillmar://project?bridge=b&id=p")};
        QCOMPARE(LinkRelay::linkArguments(arguments),
                 (QStringList{QStringLiteral("Quillmar-Host://Downloads"),
                              QStringLiteral("quillmar://project?bridge=b&id=p")}));
    }

    void theDefaultSocketLivesInAPrivateFolder()
    {
        const auto path = LinkRelay::defaultSocketPath();
        QVERIFY(path.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
        const QFileInfo folder(QFileInfo(path).absolutePath());
        QVERIFY(folder.isDir());
        QCOMPARE(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                         QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
    }
};

QUILLMAR_TEST(LinkRelayTest)
#include "LinkRelayTest.moc"
