#pragma once

#include "BridgeClient/BridgeReply.h"
#include "Core/QuillmarError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>
#include <optional>

// A direct bridge request as Remote::urlRequest builds it: the request with its headers and
// time-out, the method and the JSON body. Each caller sends it with sendRequest on the session it
// chooses.
struct BridgeURLRequest
{
    QNetworkRequest request;
    QByteArray method = "GET";
    QByteArray body;

    void setTimeout(double seconds);
};

// The id as one segment of a request path, percent-encoded. Throws for an id that would be no segment
// or step through the path ("", "." and "..").
QString pathSegment(const QString &id);

// Whether a direct endpoint may carry the token: a host, no user, password, query or fragment, no path but
// "/", and "https", or "http" to "127.0.0.1" or "localhost". Scheme and host count as written.
bool isUsableBridgeEndpoint(const QString &endpoint);
// Throws unless the program on a usable "http" endpoint's loopback port is this user's; nothing for "https".
void requireOwnLoopbackEndpoint(const QString &endpoint);

// The default time-out, in seconds, of a direct request.
double requestTimeout(const QString &path, const std::optional<QJsonObject> &body = std::nullopt);
// The largest reply, in bytes, that a JSON route of the bridge accepts.
qint64 replyLimit(const QString &path);
