#include "CloudRelay/LoopbackHttp.h"

#include "RelayTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace {
// A server that answers every connection with the same bytes, written as they are, and then closes it.
class RawServer : public QObject
{
public:
    explicit RawServer(QByteArray response) : m_response(std::move(response))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (auto *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_received += socket->readAll();
                    if (!m_received.contains("\r\n\r\n") || m_answered)
                        return;
                    m_answered = true;
                    socket->write(m_response);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    const QByteArray &received() const { return m_received; }
    int connections() const { return m_connections; }

private:
    QTcpServer m_server;
    QByteArray m_response;
    QByteArray m_received;
    bool m_answered = false;
    int m_connections = 0;
};

LoopbackHttpRequest requestTo(quint16 port, qint64 limit = 1024)
{
    LoopbackHttpRequest request;
    request.port = port;
    request.method = "POST";
    request.target = "/queue/submit?x=%20";
    request.headers = {{"Authorization", "Bearer t"}};
    request.body = QByteArray(R"({"id":"q"})");
    request.bodyLimit = limit;
    return request;
}
} // namespace

// The relay host's one-shot HTTP exchange with its bridge: the reply framings a server may use, the limit,
// and the failures that tell whether the request went out.
class LoopbackHttpTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void repliesAreReadInEveryFraming_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("with a length") << QByteArray("HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\nhello") << 201
                                       << QByteArray("hello");
        QTest::newRow("in chunks") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                 "3;x=1\r\nhel\r\n2\r\nlo\r\n0\r\nTrailer: t\r\n\r\n")
                                   << 200 << QByteArray("hello");
        QTest::newRow("until the connection closes")
            << QByteArray("HTTP/1.0 500 Oops\r\n\r\nboom") << 500 << QByteArray("boom");
        QTest::newRow("after an interim reply")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 401 No\r\nContent-Length: 2\r\n\r\nno") << 401
            << QByteArray("no");
        QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << 204 << QByteArray();
        // Past the limit, one byte more is kept and the rest is never read.
        QTest::newRow("larger than the limit")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n") + QByteArray(3000, 'x') << 200
            << QByteArray(1025, 'x');
        QTest::newRow("larger in chunks") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                        "bb8\r\n") +
                                                 QByteArray(3000, 'y') + "\r\n0\r\n\r\n"
                                          << 200 << QByteArray(1025, 'y');
    }

    void repliesAreReadInEveryFraming()
    {
        QFETCH(QByteArray, response);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        RawServer server(response);
        const auto reply = valueOf(sendLoopbackHttp(requestTo(server.port())));
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.body, body);
        QCOMPARE(server.connections(), 1);
        QVERIFY(server.received().startsWith("POST /queue/submit?x=%20 HTTP/1.1\r\n"));
        QVERIFY(server.received().contains("\r\nAuthorization: Bearer t\r\n"));
        QVERIFY(server.received().contains("\r\nContent-Length: 10\r\n"));
        QVERIFY(server.received().contains("\r\nConnection: close\r\n"));
        QVERIFY(server.received().endsWith("\r\n\r\n{\"id\":\"q\"}"));
    }

    void brokenRepliesFailOnceAndAreNeverSentAgain_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QString>("text");
        const auto lost = QStringLiteral("The network connection was lost.");
        const auto unusable = QStringLiteral("The bridge sent a response the client cannot use.");
        QTest::newRow("closed before any reply") << QByteArray() << lost;
        QTest::newRow("closed within the body")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhal") << lost;
        QTest::newRow("closed within a chunk")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nhal") << lost;
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << unusable;
        QTest::newRow("two lengths") << QByteArray(
                                            "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab")
                                     << unusable;
        QTest::newRow("a head without end")
            << QByteArray("HTTP/1.1 200 OK\r\nX: ") + QByteArray(70 * 1024, 'h') << unusable;
    }

    void brokenRepliesFailOnceAndAreNeverSentAgain()
    {
        QFETCH(QByteArray, response);
        QFETCH(QString, text);
        RawServer server(response);
        const auto failure = errorOf(sendLoopbackHttp(requestTo(server.port())));
        QCOMPARE(failure.localizedDescription(), text);
        QCOMPARE(server.connections(), 1);
    }

    void aRefusedConnectionSendsNothing()
    {
        quint16 port = 0;
        {
            QTcpServer closed;
            closed.listen(QHostAddress::LocalHost, 0);
            port = closed.serverPort();
        }
        const auto outcome = runToEnd(sendLoopbackHttp(requestTo(port)));
        QVERIFY(outcome.failure);
        bool unreached = false;
        try {
            std::rethrow_exception(outcome.failure);
        } catch (const LocalBridgeUnreached &) {
            unreached = true;
        } catch (...) {
        }
        QVERIFY(unreached);
    }
};

QUILLMAR_TEST(LoopbackHttpTest)
#include "LoopbackHttpTest.moc"
