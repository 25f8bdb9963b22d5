#pragma once

// A bridge's reply as the one HTTP path delivers it, what a route accepts of one, and the one place
// where a failed request is put into the user's words.

#include "Core/QuillmarError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QString>
#include <chrono>
#include <optional>

// What a route accepts of a reply. Past any of these the request fails and nothing of it is used.
struct ReplyLimits
{
    ReplyLimits(qint64 maxBodyBytes, std::optional<std::chrono::milliseconds> deadline = std::nullopt,
                bool lengthRequired = false)
        : maxBodyBytes(maxBodyBytes), deadline(deadline), lengthRequired(lengthRequired)
    {}

    qint64 maxBodyBytes;
    // For the whole reply, its last byte included; the session's own limit when absent or longer.
    std::optional<std::chrono::milliseconds> deadline;
    // A body whose end only the closing connection marks cannot be told from a cut one.
    bool lengthRequired = false;
};

// The largest "/events" reply: about 25 times the 5,000-chat snapshot of the benchmark (1.3 MB).
inline constexpr qint64 eventsReplyLimit = 32 * 1024 * 1024;
// Every other JSON reply (desktop images are the largest of them).
inline constexpr qint64 defaultReplyLimit = 16 * 1024 * 1024;

// A reply that arrived whole: no transfer error at its end, every declared byte, no more than its
// route accepts, and the digest it came with matched. Any status but a redirect.
struct BridgeReply
{
    int status = 0; // 0 when the answer was not HTTP
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body; // empty when the body was streamed into a file
    qint64 bodySize = 0;

    // The first header of that name, compared without case.
    QByteArray header(QByteArrayView name) const;
};

// Why a request brought nothing the caller can use, before it is put into words.
struct RequestFailure
{
    enum class Kind
    {
        NoAnswer,       // the transfer failed; `network` says how
        TimedOut,       // the reply was not whole by its deadline
        Cut,            // the body ended before its declared length, or had none where one is required
        TooLarge,       // the body is larger than the route accepts
        Unverified,     // the body does not match the digest that came with it
        NotStored,      // a streamed body could not be written; `detail` says why
        Redirected,     // a 3xx: never followed, so the token goes nowhere else
        Refused,        // a status outside 200-299: the bridge's "error" text, else the route's sentence
        UnusableStatus, // a status the route cannot use, though not a refusal (the event poll takes only 200)
        NotJsonObject,  // the body is not the JSON object the route reads
    };

    RequestFailure(Kind kind = Kind::NoAnswer, int status = 0) : kind(kind), status(status) {}
    static RequestFailure noAnswer(QNetworkReply::NetworkError network, QString detail, bool sessionClosed);
    static RequestFailure notStored(QString detail);
    static RequestFailure refusal(int status, QByteArray body);

    Kind kind;
    int status;
    QNetworkReply::NetworkError network = QNetworkReply::NoError;
    bool sessionClosed = false; // the session was invalidated under the request
    QString detail;
    QByteArray body;
};

// How a route words a refusal: its error domain and the sentence when the bridge gives no text.
struct RouteWording
{
    QString domain = QStringLiteral("Quillmar");
    QString refused = QStringLiteral("Connection rejected. Check the address, pairing token and bridge.");
};

// The client's general error: domain "Quillmar", code 1.
QuillmarError bridgeError(const QString &message);

// The error the user reads for a failed request.
QuillmarError requestError(const RequestFailure &failure, const RouteWording &route = {});

// A failed request as it is thrown: the user's error, and what caused it for the few callers that
// word one cause their own way.
class RequestFailed : public QuillmarError
{
public:
    explicit RequestFailed(RequestFailure failure, const RouteWording &route = {});
    const RequestFailure &failure() const { return m_failure; }

private:
    RequestFailure m_failure;
};

// The JSON object of a reply with a status from 200 to 299 ("No Content" reads as the empty object).
// Throws RequestFailed for any other status and for a body that is not a JSON object.
QJsonObject replyObject(const BridgeReply &reply, const RouteWording &route = {});
// The same reply's body unread ("No Content" reads as "{}"), for a caller that reads it itself.
QByteArray replyText(const BridgeReply &reply, const RouteWording &route = {});

// Failures of the network layer are in this domain. Their codes are negative (the URL-loading numbers),
// so that they never read as an HTTP status.
inline const QString networkErrorDomain = QStringLiteral("Network");
