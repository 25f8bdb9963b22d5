#pragma once

#include "Core/QuillmarError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// A direct bridge request as Remote::urlRequest builds it: the request with its headers and
// time-out, the method and the JSON body. Each caller sends it on the session it chooses.
struct BridgeURLRequest
{
    QNetworkRequest request;
    QByteArray method = "GET";
    QByteArray body;

    void setTimeout(double seconds);
    QNetworkReply *send(QNetworkAccessManager *session) const;
};

// The client's general error: domain "Quillmar", code 1.
QuillmarError bridgeError(const QString &message);
// The default time-out, in seconds, of a direct request.
double requestTimeout(const QString &path, const std::optional<QJsonObject> &body = std::nullopt);

// Failures of the network layer, as the user reads them. Their codes are negative (the URL-loading
// numbers), so that they never read as an HTTP status.
inline const QString networkErrorDomain = QStringLiteral("Network");
// The failure of a reply that ended without an HTTP response.
QuillmarError networkError(QNetworkReply *reply);
// An HTTP response the caller cannot use (the event poll takes only status 200).
QuillmarError badServerResponseError();
// A body that is not JSON where JSON is required.
QuillmarError jsonParseError();
