#include "CloudRelay/LoopbackHttp.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace {
const QString domain = QStringLiteral("Network");
// A status line and headers larger than this are not our bridge's.
constexpr qsizetype headLimit = 64 * 1024;
constexpr qint64 readChunk = 256 * 1024;

QuillmarError lost()
{
    return QuillmarError(domain, -1005, QStringLiteral("The network connection was lost."));
}

QuillmarError malformed()
{
    return QuillmarError(domain, -1011, QStringLiteral("The bridge sent a response the client cannot use."));
}

// Reads a reply as it arrives: the head, then a body framed by its length, by chunks or by the end of the
// connection; 1xx interim replies are skipped.
class ReplyReader
{
public:
    explicit ReplyReader(qint64 bodyLimit) : m_limit(bodyLimit) {}

    // Takes more bytes; true once the reply is complete (or has passed the limit).
    bool feed(const QByteArray &bytes)
    {
        m_buffer += bytes;
        while (true) {
            switch (m_phase) {
            case Phase::Head:
                if (!readHead())
                    return false;
                break;
            case Phase::ChunkSize:
                if (!readChunkSize())
                    return false;
                break;
            case Phase::ChunkData:
                if (!readChunkData())
                    return false;
                break;
            case Phase::Length:
            case Phase::UntilClose:
                take(m_phase == Phase::Length ? m_remaining : m_buffer.size());
                return m_phase == Phase::Done || full();
            case Phase::Done:
                return true;
            }
            if (m_phase == Phase::Done || full())
                return true;
        }
    }

    // The connection ended: complete only for a body that runs until the close.
    bool finishAtClose()
    {
        if (m_phase == Phase::UntilClose)
            m_phase = Phase::Done;
        return m_phase == Phase::Done || full();
    }

    LoopbackHttpReply reply() const { return {m_status, m_body}; }

private:
    enum class Phase
    {
        Head,
        ChunkSize,
        ChunkData,
        Length,
        UntilClose,
        Done
    };

    bool full() const { return m_body.size() > m_limit; }

    // Moves up to `count` bytes of the buffer into the body, keeping no more than the limit and one byte.
    void take(qint64 count)
    {
        const auto available = std::min<qint64>(count, m_buffer.size());
        const auto room = std::max<qint64>(0, m_limit + 1 - m_body.size());
        m_body += m_buffer.left(std::min(available, room));
        m_buffer.remove(0, available);
        if (m_phase == Phase::Length || m_phase == Phase::ChunkData)
            m_remaining -= available;
        if (m_phase == Phase::Length && m_remaining == 0)
            m_phase = Phase::Done;
    }

    bool readHead()
    {
        const auto end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > headLimit)
                throw malformed();
            return false;
        }
        const auto lines = m_buffer.left(end).split('\n');
        m_buffer.remove(0, end + 4);
        const auto statusLine = lines.first().trimmed().split(' ');
        bool ok = false;
        const int status = statusLine.value(1).toInt(&ok);
        if (!statusLine.first().startsWith("HTTP/1.") || !ok || status < 100 || status > 999)
            throw malformed();
        if (status < 200)
            return true; // an interim reply: the real one follows
        m_status = status;
        std::optional<qint64> length;
        bool chunked = false;
        for (qsizetype index = 1; index < lines.size(); ++index) {
            const auto colon = lines.at(index).indexOf(':');
            if (colon <= 0)
                continue;
            const auto name = lines.at(index).left(colon).trimmed().toLower();
            const auto value = lines.at(index).mid(colon + 1).trimmed();
            if (name == "transfer-encoding" && value.toLower().contains("chunked"))
                chunked = true;
            if (name == "content-length") {
                const auto parsed = value.toLongLong(&ok);
                if (!ok || parsed < 0 || (length && *length != parsed))
                    throw malformed();
                length = parsed;
            }
        }
        if (status == 204 || status == 304)
            m_phase = Phase::Done;
        else if (chunked)
            m_phase = Phase::ChunkSize;
        else if (length) {
            m_remaining = *length;
            m_phase = *length == 0 ? Phase::Done : Phase::Length;
        } else {
            m_phase = Phase::UntilClose;
        }
        return true;
    }

    bool readChunkSize()
    {
        const auto end = m_buffer.indexOf("\r\n");
        if (end < 0) {
            if (m_buffer.size() > headLimit)
                throw malformed();
            return false;
        }
        bool ok = false;
        const auto size = m_buffer.left(end).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            throw malformed();
        m_buffer.remove(0, end + 2);
        // The trailers after the last chunk carry nothing this reader needs.
        m_remaining = size;
        m_phase = size == 0 ? Phase::Done : Phase::ChunkData;
        return true;
    }

    bool readChunkData()
    {
        take(m_remaining);
        if (m_remaining > 0)
            return false;
        if (m_buffer.size() < 2)
            return false;
        if (!m_buffer.startsWith("\r\n"))
            throw malformed();
        m_buffer.remove(0, 2);
        m_phase = Phase::ChunkSize;
        return true;
    }

    qint64 m_limit;
    Phase m_phase = Phase::Head;
    QByteArray m_buffer;
    int m_status = 0;
    qint64 m_remaining = 0;
    QByteArray m_body;
};

// Wakes the exchange whenever the socket or its timer has news; re-armed before each wait.
struct Wake
{
    AsyncEvent event;
    bool timedOut = false;
};
} // namespace

QCoro::Task<LoopbackHttpReply> sendLoopbackHttp(LoopbackHttpRequest request, CancellationToken cancel)
{
    cancel.checkCancellation();
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.setReadBufferSize(readChunk);
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(request.idleTimeout);
    auto wake = std::make_shared<Wake>();
    const auto fire = [wake] { wake->event.fire(); };
    QObject::connect(&socket, &QTcpSocket::connected, &socket, fire);
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, fire);
    QObject::connect(&socket, &QTcpSocket::disconnected, &socket, fire);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, fire);
    QObject::connect(&idle, &QTimer::timeout, &socket, [wake] {
        wake->timedOut = true;
        wake->event.fire();
    });
    const auto cancelled = cancel.onCancel(&socket, fire);

    idle.start();
    socket.connectToHost(QHostAddress::LocalHost, request.port);
    while (socket.state() != QAbstractSocket::ConnectedState) {
        wake->event = AsyncEvent();
        if (socket.state() == QAbstractSocket::UnconnectedState || wake->timedOut || cancel.isCancelled())
            break;
        co_await wake->event;
    }
    cancel.checkCancellation();
    if (socket.state() != QAbstractSocket::ConnectedState) {
        socket.abort();
        throw LocalBridgeUnreached(wake->timedOut ? QStringLiteral("This computer’s bridge did not accept the "
                                                                   "connection in time.")
                                                  : QStringLiteral("Could not connect to this computer’s bridge."));
    }

    QByteArray head = request.method + ' ' + request.target +
                      " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(request.port) + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : request.headers)
        head += name + ": " + value + "\r\n";
    if (request.body)
        head += "Content-Length: " + QByteArray::number(request.body->size()) + "\r\n";
    socket.write(head + "\r\n" + request.body.value_or(QByteArray()));

    ReplyReader reader(request.bodyLimit);
    idle.start();
    bool complete = false;
    while (!complete) {
        wake->event = AsyncEvent();
        if (cancel.isCancelled())
            break;
        if (socket.bytesAvailable() > 0) {
            complete = reader.feed(socket.read(readChunk));
            idle.start();
            continue;
        }
        if (socket.state() == QAbstractSocket::UnconnectedState) {
            complete = reader.finishAtClose();
            if (!complete)
                throw lost();
            break;
        }
        if (wake->timedOut)
            throw QuillmarError(domain, -1001, QStringLiteral("The request timed out."));
        co_await wake->event;
    }
    QObject::disconnect(cancelled);
    socket.abort();
    cancel.checkCancellation();
    co_return reader.reply();
}
