#include "BridgeClient/BridgeReply.h"

#include "Core/Json.h"

namespace {
QuillmarError networkFailure(int code, const char *sentence)
{
    return QuillmarError(networkErrorDomain, code, QString::fromUtf8(sentence));
}

// A transfer that ended without a whole reply, in the words the platform's URL loading uses.
QuillmarError noAnswerError(const RequestFailure &failure)
{
    if (failure.sessionClosed)
        return networkFailure(-999, "The request was cancelled.");
    switch (failure.network) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        // Our own aborts are marked or throw a cancellation first; an unmarked one is the transfer time-out.
        return networkFailure(-1001, "The request timed out.");
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return networkFailure(-1004, "Could not connect to the server.");
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return networkFailure(-1003, "A server with the specified hostname could not be found.");
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return networkFailure(-1005, "The network connection was lost.");
    case QNetworkReply::SslHandshakeFailedError:
        return networkFailure(-1200, "An SSL error has occurred and a secure connection to the server cannot be made.");
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return networkFailure(-1009, "The Internet connection appears to be offline.");
    default:
        return QuillmarError(networkErrorDomain, -1, failure.detail);
    }
}
} // namespace

QByteArray BridgeReply::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

RequestFailure RequestFailure::noAnswer(QNetworkReply::NetworkError network, QString detail, bool sessionClosed)
{
    RequestFailure failure(Kind::NoAnswer);
    failure.network = network;
    failure.detail = std::move(detail);
    failure.sessionClosed = sessionClosed;
    return failure;
}

RequestFailure RequestFailure::notStored(QString detail)
{
    RequestFailure failure(Kind::NotStored);
    failure.detail = std::move(detail);
    return failure;
}

RequestFailure RequestFailure::refusal(int status, QByteArray body)
{
    RequestFailure failure(Kind::Refused, status);
    failure.body = std::move(body);
    return failure;
}

QuillmarError bridgeError(const QString &message)
{
    return QuillmarError(QStringLiteral("Quillmar"), 1, message);
}

QuillmarError requestError(const RequestFailure &failure, const RouteWording &route)
{
    using Kind = RequestFailure::Kind;
    switch (failure.kind) {
    case Kind::NoAnswer:
        return noAnswerError(failure);
    case Kind::TimedOut:
        return networkFailure(-1001, "The request timed out.");
    case Kind::Cut:
        return networkFailure(-1005, "The network connection was lost.");
    case Kind::TooLarge:
        return bridgeError(
            QStringLiteral("The bridge sent a larger reply than this request accepts, so nothing of it was used."));
    case Kind::Unverified:
        return bridgeError(
            QStringLiteral("The bridge's reply did not match its checksum, so nothing of it was used. Try again."));
    case Kind::NotStored:
        return bridgeError(QStringLiteral("The download could not be stored: %1").arg(failure.detail));
    case Kind::Redirected:
        return QuillmarError(QStringLiteral("Quillmar"), failure.status,
                             QStringLiteral("The bridge redirected this request to another address. Redirects are not "
                                            "followed, so that the pairing token goes to no one else; check the "
                                            "bridge address."));
    case Kind::Refused: {
        const auto text = jsonString(parseJsonObject(failure.body), u"error");
        return QuillmarError(route.domain, failure.status, text && !text->isEmpty() ? *text : route.refused);
    }
    case Kind::UnusableStatus:
        return networkFailure(-1011, "The bridge sent a response the client cannot use.");
    case Kind::NotJsonObject:
        return QuillmarError(QStringLiteral("JSON"), 3840,
                             QStringLiteral("The data couldn't be read because it isn't in the correct format."));
    }
    Q_UNREACHABLE();
}

RequestFailed::RequestFailed(RequestFailure failure, const RouteWording &route)
    : QuillmarError(requestError(failure, route)), m_failure(std::move(failure))
{}

QByteArray replyText(const BridgeReply &reply, const RouteWording &route)
{
    if (reply.status < 200 || reply.status > 299)
        throw RequestFailed(RequestFailure::refusal(reply.status, reply.body), route);
    return reply.status == 204 ? QByteArrayLiteral("{}") : reply.body;
}

QJsonObject replyObject(const BridgeReply &reply, const RouteWording &route)
{
    auto object = parseJsonObjectStrict(replyText(reply, route));
    if (!object)
        throw RequestFailed(RequestFailure::Kind::NotJsonObject);
    return *object;
}
