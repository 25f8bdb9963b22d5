#include "FakeBridge.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

FakeBridge::Reply FakeBridge::Reply::json(const QJsonObject &object, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return reply;
}

FakeBridge::Reply FakeBridge::Reply::error(int status, const QString &message)
{
    return json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

FakeBridge::Reply FakeBridge::Reply::bytes(QByteArray body, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

FakeBridge::Reply FakeBridge::Reply::redirect(int status, const QString &location)
{
    auto reply = json(QJsonObject{{QStringLiteral("online"), true}}, status);
    reply.headers.append({"Location", location.toUtf8()});
    return reply;
}

FakeBridge::Reply FakeBridge::Reply::cut(QByteArray body, qint64 declaredLength)
{
    auto reply = bytes(std::move(body));
    reply.declaredLength = declaredLength;
    return reply;
}

FakeBridge::Reply FakeBridge::Reply::withoutLength(QByteArray body)
{
    auto reply = bytes(std::move(body));
    reply.declaredLength = -1;
    return reply;
}

FakeBridge::Reply FakeBridge::Reply::endlessBody()
{
    Reply reply;
    reply.endless = true;
    return reply;
}

FakeBridge::Reply FakeBridge::Reply::drip(QByteArray body, int intervalMs)
{
    auto reply = bytes(std::move(body));
    reply.dripMs = intervalMs;
    return reply;
}

FakeBridge::Reply FakeBridge::Reply::withDigest(QByteArray body, const QByteArray &digested)
{
    auto reply = bytes(std::move(body));
    const auto digest = QCryptographicHash::hash(digested, QCryptographicHash::Sha256).toBase64();
    reply.headers.append({"Repr-Digest", "sha-256=:" + digest + ":"});
    return reply;
}

QJsonObject FakeBridge::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

FakeBridge::FakeBridge(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeBridge::accept);
    m_server.listen(QHostAddress::LocalHost, 0);
    m_port = m_server.serverPort();
}

FakeBridge::~FakeBridge()
{
    stop();
}

void FakeBridge::serveConnection(const QJsonObject &health)
{
    route("GET", QStringLiteral("/health"), Reply::json(health));
    Reply held;
    held.hold = true;
    route("GET", QStringLiteral("/events"), held);
    route("GET", QStringLiteral("*"), Reply::json({}));
}

QString FakeBridge::endpoint() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FakeBridge::route(const QByteArray &method, const QString &path, Reply reply)
{
    route(method, path, Handler([reply](const Request &) { return reply; }));
}

void FakeBridge::route(const QByteArray &method, const QString &path, Handler handler)
{
    for (auto &existing : m_routes) {
        if (existing.method == method && existing.path == path) {
            existing.standing = std::move(handler);
            return;
        }
    }
    m_routes.append(Route{method, path, std::move(handler), {}});
}

void FakeBridge::routeOnce(const QByteArray &method, const QString &path, Reply reply)
{
    for (auto &existing : m_routes) {
        if (existing.method == method && existing.path == path) {
            existing.once.append(std::move(reply));
            return;
        }
    }
    m_routes.append(Route{method, path, std::nullopt, {std::move(reply)}});
}

QList<FakeBridge::Request> FakeBridge::requests(const QString &path) const
{
    QList<Request> matching;
    for (const auto &request : m_requests) {
        if (request.path() == path)
            matching.append(request);
    }
    return matching;
}

void FakeBridge::release()
{
    const auto held = std::exchange(m_held, {});
    for (auto [socket, reply] : held) {
        reply.hold = false;
        answer(socket, reply);
    }
}

void FakeBridge::stop()
{
    m_server.close();
    m_held.clear();
    const auto sockets = m_connections.keys();
    m_connections.clear();
    for (auto *socket : sockets) {
        socket->abort();
        socket->deleteLater();
    }
}

bool FakeBridge::resume()
{
    return m_server.isListening() || m_server.listen(QHostAddress::LocalHost, m_port);
}

void FakeBridge::accept()
{
    while (auto *socket = m_server.nextPendingConnection()) {
        m_connections.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeBridge::readFrom(QTcpSocket *socket)
{
    auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    found->buffer += socket->readAll();
    auto &buffer = found->buffer;
    const auto headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    Request request;
    const auto lines = buffer.left(headerEnd).split('\n');
    const auto requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = QString::fromUtf8(requestLine.value(1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const auto length = request.headers.value("content-length").toLongLong();
    if (buffer.size() < headerEnd + 4 + length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.clear();

    m_requests.append(request);
    Q_EMIT requestReceived(request);
    const auto reply = replyFor(request);
    QPointer<QTcpSocket> guarded(socket);
    if (reply.hold) {
        m_held.append({guarded, reply});
    } else if (reply.delayMs > 0) {
        QTimer::singleShot(reply.delayMs, this, [this, guarded, reply] { answer(guarded, reply); });
    } else {
        answer(guarded, reply);
    }
}

FakeBridge::Reply FakeBridge::replyFor(const Request &request)
{
    const auto path = request.path();
    for (auto &route : m_routes) {
        const bool pathMatches =
            route.path.endsWith(QLatin1Char('*')) ? path.startsWith(route.path.chopped(1)) : path == route.path;
        if (route.method != request.method || !pathMatches)
            continue;
        if (!route.once.isEmpty())
            return route.once.takeFirst();
        if (route.standing)
            return (*route.standing)(request);
    }
    return Reply::error(404, QStringLiteral("Not found."));
}

void FakeBridge::answer(QPointer<QTcpSocket> socket, const Reply &reply)
{
    if (!socket)
        return;
    if (reply.dropConnection) {
        socket->abort();
        return;
    }
    QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    bool hasContentType = false;
    for (const auto &[name, value] : reply.headers) {
        hasContentType = hasContentType || name.toLower() == "content-type";
        response += name + ": " + value + "\r\n";
    }
    if (!hasContentType)
        response += "Content-Type: application/json\r\n";
    const qint64 length = reply.declaredLength.value_or(reply.body.size());
    if (!reply.endless && length >= 0)
        response += "Content-Length: " + QByteArray::number(length) + "\r\n";
    response += "Connection: close\r\n\r\n";
    socket->write(response);
    if (reply.endless)
        return sendEndlessly(socket);
    if (reply.dripMs > 0)
        return drip(socket, reply.body, reply.dripMs);
    socket->write(reply.body);
    socket->disconnectFromHost();
}

void FakeBridge::sendEndlessly(QTcpSocket *socket)
{
    // Topped up as the client reads, so that the fake itself holds only a little of the body at a time.
    static const QByteArray chunk(64 * 1024, 'x');
    const auto topUp = [this, socket] {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * chunk.size())
            m_endlessBytesSent += socket->write(chunk);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    connect(socket, &QTcpSocket::disconnected, this, [this] { ++m_endlessBodiesClosed; });
    topUp();
}

void FakeBridge::drip(QTcpSocket *socket, QByteArray body, int intervalMs)
{
    auto *timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket, [this, socket, timer, body, sent = qsizetype(0)]() mutable {
        if (sent == body.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        m_drippedBytes += socket->write(body.mid(sent++, 1));
    });
    timer->start(intervalMs);
}
