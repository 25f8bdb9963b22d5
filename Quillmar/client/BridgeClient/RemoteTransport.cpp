#include "BridgeClient/BridgeSession.h"
#include "BridgeClient/RelayRoute.h"
#include "BridgeClient/Remote.h"
#include "Core/Json.h"
#include "Platform/LoopbackOwnership.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <unistd.h>

namespace {
const QString refusedEndpointSentence =
    QStringLiteral("Use an HTTPS Tailscale address, or http://127.0.0.1:19876 on this computer.");

// JSON-RPC methods that only read, so they get the shorter time-out.
const QStringList readOnlyMethods = {
    QStringLiteral("thread/list"),
    QStringLiteral("thread/read"),
    QStringLiteral("thread/turns/list"),
    QStringLiteral("thread/items/list"),
    QStringLiteral("account/rateLimits/read"),
    QStringLiteral("account/usage/read"),
    QStringLiteral("model/list"),
};

QByteArray encodeBody(const QJsonObject &body)
{
    // Qt writes object keys in sorted order, which the relay route asks for and the direct one allows.
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QCoro::Task<BridgeReply> sendRelayed(QString hostID, QString path, std::optional<QJsonObject> body,
                                     std::optional<double> timeout, CancellationToken cancel)
{
    if (!cloudClientConsentGiven())
        throw cloudError(QStringLiteral("Review and enable the relay connection in Bridges first."), 1);
    std::optional<QByteArray> encoded;
    if (body)
        encoded = encodeBody(*body);
    const auto answer = co_await RelayRoute::current().send(hostID, path, encoded, timeout.value_or(110));
    cancel.checkCancellation();
    BridgeReply reply;
    reply.status = answer.status;
    reply.body = answer.body;
    co_return reply;
}

// The scheme and host exactly as written: QUrl lower-cases both, and only the written forms count.
QString writtenScheme(const QString &endpoint)
{
    return endpoint.left(endpoint.indexOf(QLatin1Char(':')));
}

QString writtenHost(const QString &endpoint)
{
    const auto start = endpoint.indexOf(QStringLiteral("://"));
    if (start < 0)
        return {};
    QString authority = endpoint.mid(start + 3);
    const auto end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0)
        authority.truncate(end);
    authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    if (authority.startsWith(QLatin1Char('[')))
        return authority.left(authority.indexOf(QLatin1Char(']')) + 1);
    return authority.left(authority.indexOf(QLatin1Char(':')));
}

void requireOwnLoopbackListener(quint16 port, const QString &host)
{
    switch (loopbackOwnership(port, host, getuid())) {
    case LoopbackOwnership::Ours:
        return;
    case LoopbackOwnership::NoListener:
        throw QuillmarError(networkErrorDomain, -1004, QStringLiteral("Could not connect to the server."));
    case LoopbackOwnership::SomeoneElse:
        throw bridgeError(QStringLiteral("Another user's program is listening on port %1 of this computer, so the "
                                         "pairing token was not sent. Stop that program or move the bridge to "
                                         "another port.")
                              .arg(port));
    }
}
} // namespace

bool isUsableBridgeEndpoint(const QString &endpoint)
{
    const QUrl url(endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty() ||
        url.hasQuery() || url.hasFragment() || !(url.path().isEmpty() || url.path() == QLatin1String("/")))
        return false;
    const auto scheme = writtenScheme(endpoint);
    const auto host = writtenHost(endpoint);
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost"));
}

void requireOwnLoopbackEndpoint(const QString &endpoint)
{
    // The token goes to a loopback port only when this user's program listens there.
    const auto host = writtenHost(endpoint);
    if (writtenScheme(endpoint) == QLatin1String("http") &&
        (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost")))
        requireOwnLoopbackListener(quint16(QUrl(endpoint).port(80)), host);
}

double requestTimeout(const QString &path, const std::optional<QJsonObject> &body)
{
    if (path.startsWith(QLatin1String("/health")))
        return 15;
    if (path.startsWith(QLatin1String("/events")))
        return 60;
    if (path == QLatin1String("/settings") && !body)
        return 8;
    if (path == QLatin1String("/rpc") && body) {
        const auto method = jsonString(*body, u"method");
        if (method && readOnlyMethods.contains(*method))
            return 35;
    }
    return body ? 110 : 35;
}

qint64 replyLimit(const QString &path)
{
    return path.startsWith(QLatin1String("/events")) ? eventsReplyLimit : defaultReplyLimit;
}

QString pathSegment(const QString &id)
{
    // URL handling decodes "%2E" and then resolves dot segments, so these cannot be sent as one segment.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        throw bridgeError(QStringLiteral("The bridge sent an id that cannot be asked for: \"%1\".").arg(id));
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

void BridgeURLRequest::setTimeout(double seconds)
{
    request.setTransferTimeout(int(std::clamp(seconds, 0.0, 2.0e6) * 1000));
}

QCoro::Task<QJsonObject> Remote::request(QString path, std::optional<QJsonObject> body, std::optional<double> timeout,
                                         CancellationToken cancel)
{
    const auto wording = routeWording();
    co_return replyObject(co_await exchange(path, body, timeout, std::nullopt, cancel), wording);
}

QCoro::Task<QByteArray> Remote::requestText(QString path, QJsonObject body)
{
    const auto wording = routeWording();
    auto exchanged = exchange(path, body, std::nullopt, std::nullopt, CancellationToken());
    co_return replyText(co_await std::move(exchanged), wording);
}

QCoro::Task<BridgeReply> Remote::exchange(QString path, std::optional<QJsonObject> body, std::optional<double> timeout,
                                          std::optional<std::chrono::milliseconds> deadline, CancellationToken cancel)
{
    // Everything of the client is read before the first wait; nothing of it is touched afterwards.
    if (const auto hostID = cloudHostID(m_endpoint))
        co_return co_await sendRelayed(*hostID, path, body, timeout, cancel);
    auto built = urlRequest(path, body);
    built.setTimeout(timeout.value_or(requestTimeout(path, body)));
    co_return co_await sendRequest(m_session, std::move(built), ReplyLimits(replyLimit(path), deadline), cancel);
}

RouteWording Remote::routeWording() const
{
    if (cloudHostID(m_endpoint))
        return {cloudErrorDomain, QStringLiteral("The host computer rejected this request.")};
    return {};
}

BridgeURLRequest Remote::urlRequest(const QString &path, const std::optional<QJsonObject> &body) const
{
    if (cloudHostID(m_endpoint))
        throw cloudError(
            QStringLiteral("Use a direct Tailscale bridge profile for this browser or download operation."), 1);
    if (!isUsableBridgeEndpoint(m_endpoint))
        throw bridgeError(refusedEndpointSentence);

    QString base = m_endpoint;
    while (base.startsWith(QLatin1Char('/')))
        base.remove(0, 1);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + path, QUrl::StrictMode);
    if (!url.isValid())
        throw bridgeError(refusedEndpointSentence);

    requireOwnLoopbackEndpoint(m_endpoint);

    BridgeURLRequest built;
    built.request = QNetworkRequest(url);
    built.setTimeout(100);
    built.request.setRawHeader("Authorization", "Bearer " + m_token.trimmed().toUtf8());
    if (body) {
        built.method = "POST";
        built.body = encodeBody(*body);
        built.request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    }
    return built;
}

QCoro::Task<void> Remote::runReportingErrors(std::function<QCoro::Task<void>()> operation)
{
    QPointer<Remote> self(this);
    try {
        co_await operation();
    } catch (const CancellationError &) {
    } catch (const std::exception &error) {
        if (self)
            self->setError(describeError(error));
    }
}
