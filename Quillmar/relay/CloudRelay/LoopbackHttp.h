#pragma once

// One HTTP/1.1 exchange with a server on 127.0.0.1, for the relay host's requests to its own bridge. The
// request goes over a connection of its own and is written exactly once: unlike the network access
// manager, which sends a request again when the server closes the connection before answering, this
// never repeats a request that the bridge may already have acted on.

#include "Core/Async.h"
#include "Core/QuillmarError.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <chrono>
#include <optional>

// Nothing was sent: no server accepted the connection.
class LocalBridgeUnreached : public QuillmarError
{
public:
    explicit LocalBridgeUnreached(const QString &message) : QuillmarError(QStringLiteral("Quillmar"), 1, message) {}
};

struct LoopbackHttpRequest
{
    quint16 port = 0;
    QByteArray method = "GET";
    QByteArray target; // path and query
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;
    // The reply body is read up to this many bytes and one more; the rest is never read.
    qint64 bodyLimit = 0;
    // Ends the exchange when the server sends nothing for this long.
    std::chrono::milliseconds idleTimeout{10'000};
};

struct LoopbackHttpReply
{
    int status = 0;
    // At most bodyLimit + 1 bytes: more than bodyLimit means the reply was larger than that.
    QByteArray body;
};

// Throws LocalBridgeUnreached when the connection is refused, CancellationError when the token is
// cancelled, and a QuillmarError with the user's sentence when the exchange breaks off.
QCoro::Task<LoopbackHttpReply> sendLoopbackHttp(LoopbackHttpRequest request, CancellationToken cancel = {});
