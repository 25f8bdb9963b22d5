#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <functional>
#include <optional>

class QTcpSocket;

// An in-process HTTP/1.1 server on 127.0.0.1 with scripted routes, for transport and timing tests.
// It records every request. Routes match the method and the path without its query; a path ending
// in "*" matches by prefix.
class FakeBridge : public QObject
{
    Q_OBJECT

public:
    struct Reply
    {
        int status = 200;
        QByteArray body = "{}";
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
        bool hold = false;           // answered only when the test calls release()
        bool dropConnection = false; // close without answering
        // How the body goes out: after a "Content-Length" of its own size, unless one of these says otherwise.
        std::optional<qint64> declaredLength; // the "Content-Length" sent in its place; negative: none at all
        bool endless = false;                 // no length, and bytes without end until the client goes
        int dripMs = 0;                       // one byte at a time, this far apart

        static Reply json(const QJsonObject &object, int status = 200);
        static Reply error(int status, const QString &message);
        static Reply bytes(QByteArray body, int status = 200);
        // A redirect to `location`, with a JSON body that would read as a success.
        static Reply redirect(int status, const QString &location);
        // Declares more than it sends, then closes the connection.
        static Reply cut(QByteArray body, qint64 declaredLength);
        // A body whose end only the closing connection marks.
        static Reply withoutLength(QByteArray body);
        static Reply endlessBody();
        static Reply drip(QByteArray body, int intervalMs);
        // The body with a "Repr-Digest" header giving the SHA-256 of `digested`.
        static Reply withDigest(QByteArray body, const QByteArray &digested);
    };

    struct Request
    {
        QByteArray method;
        QString target;                        // path with query
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;

        QString path() const { return target.section(QLatin1Char('?'), 0, 0); }
        QString query() const { return target.section(QLatin1Char('?'), 1); }
        QJsonObject json() const;
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    using Handler = std::function<Reply(const Request &)>;

    explicit FakeBridge(QObject *parent = nullptr);
    ~FakeBridge() override;

    quint16 port() const { return m_server.serverPort(); }
    QString endpoint() const;

    // The reply for every matching request.
    void route(const QByteArray &method, const QString &path, Reply reply);
    void route(const QByteArray &method, const QString &path, Handler handler);
    // Replies used once each, in order, before the route's standing reply.
    void routeOnce(const QByteArray &method, const QString &path, Reply reply);
    // A bridge that accepts the handshake with `health`, parks every event poll and answers every other
    // GET with an empty object.
    void serveConnection(const QJsonObject &health);

    QList<Request> requests() const { return m_requests; }
    QList<Request> requests(const QString &path) const;
    int count(const QString &path) const { return int(requests(path).size()); }
    // Bytes of endless and dripping bodies written so far, and the endless ones' connections closed since.
    qint64 endlessBytesSent() const { return m_endlessBytesSent; }
    int endlessBodiesClosed() const { return m_endlessBodiesClosed; }
    qint64 drippedBytes() const { return m_drippedBytes; }
    // Connections a client holds open now.
    int openConnections() const { return int(m_connections.size()); }
    void clearRequests() { m_requests.clear(); }

    // Answers every held reply now.
    void release();
    int heldCount() const { return int(m_held.size()); }
    // Stops accepting and drops every open connection; listen() again on the same port with resume().
    void stop();
    bool resume();

Q_SIGNALS:
    void requestReceived(const FakeBridge::Request &request);

private:
    struct Route
    {
        QByteArray method;
        QString path;
        std::optional<Handler> standing;
        QList<Reply> once;
    };
    struct Connection
    {
        QByteArray buffer;
    };

    void accept();
    void readFrom(QTcpSocket *socket);
    Reply replyFor(const Request &request);
    void answer(QPointer<QTcpSocket> socket, const Reply &reply);
    void sendEndlessly(QTcpSocket *socket);
    void drip(QTcpSocket *socket, QByteArray body, int intervalMs);

    QTcpServer m_server;
    quint16 m_port = 0;
    QList<Route> m_routes;
    QList<Request> m_requests;
    QHash<QTcpSocket *, Connection> m_connections;
    QList<QPair<QPointer<QTcpSocket>, Reply>> m_held;
    qint64 m_endlessBytesSent = 0;
    int m_endlessBodiesClosed = 0;
    qint64 m_drippedBytes = 0;
};
