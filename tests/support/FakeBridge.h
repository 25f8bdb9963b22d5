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

        static Reply json(const QJsonObject &object, int status = 200);
        static Reply error(int status, const QString &message);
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

    QTcpServer m_server;
    quint16 m_port = 0;
    QList<Route> m_routes;
    QList<Request> m_requests;
    QHash<QTcpSocket *, Connection> m_connections;
    QList<QPair<QPointer<QTcpSocket>, Reply>> m_held;
};
