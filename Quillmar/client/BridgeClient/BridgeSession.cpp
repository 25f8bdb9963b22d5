#include "BridgeClient/BridgeSession.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>

namespace {
using Kind = RequestFailure::Kind;

// Bytes Qt may hold for a reply before it stops reading from the network until we have taken them.
constexpr qint64 readBufferSize = 256 * 1024;

std::optional<qint64> declaredLength(const QNetworkReply &reply)
{
    const auto text = reply.rawHeader("Content-Length").trimmed();
    bool ok = false;
    const auto length = text.toLongLong(&ok);
    if (!ok || length < 0 || !std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return length;
}

bool isChunked(const QNetworkReply &reply)
{
    return reply.rawHeader("Transfer-Encoding").toLower().contains("chunked");
}

// The SHA-256 that a "Repr-Digest" or "Content-Digest" header announces ("sha-256=:<base64>:"), or
// nothing when neither names one. An announced digest that cannot be read is empty, so nothing matches it.
std::optional<QByteArray> announcedDigest(const QNetworkReply &reply)
{
    for (const char *name : {"Repr-Digest", "Content-Digest"}) {
        for (const auto &member : reply.rawHeader(name).split(',')) {
            const auto separator = member.indexOf('=');
            if (separator < 0 || member.left(separator).trimmed().toLower() != "sha-256")
                continue;
            const auto value = member.mid(separator + 1).trimmed();
            if (value.size() < 2 || !value.startsWith(':') || !value.endsWith(':'))
                return QByteArray();
            const auto decoded =
                QByteArray::fromBase64Encoding(value.mid(1, value.size() - 2), QByteArray::AbortOnBase64DecodingErrors);
            return decoded && decoded.decoded.size() == 32 ? decoded.decoded : QByteArray();
        }
    }
    return std::nullopt;
}

// Breaks of the transfer itself; the content and server errors Qt derives from a whole reply's status
// leave the reply to its status.
bool brokeOff(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError &&
           (error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolFailure);
}

QNetworkReply *start(BridgeSession &session, const BridgeURLRequest &request)
{
    if (request.method == "GET")
        return session.get(request.request);
    if (request.method == "POST")
        return session.post(request.request, request.body);
    return session.sendCustomRequest(request.request, request.method, request.body);
}

// What the watchers of one reply learn while it runs. Shared with their connections, which live as long
// as the reply.
struct Transfer
{
    Transfer(ReplyLimits limits, QIODevice *sink) : limits(limits), sink(sink) {}

    ReplyLimits limits;
    QIODevice *sink;
    QByteArray body;
    qint64 received = 0;
    bool headersRead = false;
    std::optional<QByteArray> digest;
    std::unique_ptr<QCryptographicHash> hash;
    std::optional<RequestFailure> failure;

    // Nothing more is read once a failure is known; the abort waits for the event loop, since Qt does not
    // take one from inside every signal of a reply.
    void fail(QNetworkReply &reply, RequestFailure why)
    {
        if (failure)
            return;
        failure = std::move(why);
        QMetaObject::invokeMethod(&reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }

    void readHeaders(QNetworkReply &reply)
    {
        if (headersRead)
            return;
        headersRead = true;
        digest = announcedDigest(reply);
        if (digest)
            hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
        const auto declared = declaredLength(reply);
        if (declared && *declared > limits.maxBodyBytes)
            fail(reply, Kind::TooLarge);
        else if (declared && !sink)
            body.reserve(*declared);
    }

    // Takes what has arrived, within the limit, into the body or the sink.
    void take(QNetworkReply &reply)
    {
        readHeaders(reply);
        while (!failure) {
            const auto chunk = reply.read(readBufferSize);
            if (chunk.isEmpty())
                return;
            received += chunk.size();
            if (received > limits.maxBodyBytes)
                return fail(reply, Kind::TooLarge);
            if (hash)
                hash->addData(chunk);
            if (!sink)
                body += chunk;
            else if (sink->write(chunk) != chunk.size())
                return fail(reply, RequestFailure::notStored(sink->errorString()));
        }
    }
};
} // namespace

BridgeSession::BridgeSession(int resourceTimeoutSeconds, QObject *parent)
    : QNetworkAccessManager(parent), m_resourceTimeoutSeconds(resourceTimeoutSeconds)
{}

BridgeSession::~BridgeSession()
{
    // The base class deletes its replies without a finished signal, which would leave their waiters hanging.
    invalidateAndCancel();
}

QNetworkReply *BridgeSession::createRequest(Operation operation, const QNetworkRequest &request,
                                            QIODevice *outgoingData)
{
    auto adjusted = request;
    adjusted.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    adjusted.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A redirect would carry the token to an address that passed none of the endpoint's checks.
    adjusted.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The bytes counted against a limit are the bytes sent; nothing is inflated behind our back.
    adjusted.setRawHeader("Accept-Encoding", "identity");
    auto *reply = QNetworkAccessManager::createRequest(operation, adjusted, outgoingData);
    if (m_invalidated) {
        reply->setProperty(invalidatedProperty, true);
        QTimer::singleShot(0, reply, [reply] { reply->abort(); });
    }
    return reply;
}

void BridgeSession::invalidateAndCancel()
{
    m_invalidated = true;
    for (auto *reply : findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly)) {
        if (reply->isFinished())
            continue;
        reply->setProperty(invalidatedProperty, true);
        reply->abort();
    }
}

QCoro::Task<BridgeReply> sendRequest(QPointer<BridgeSession> session, BridgeURLRequest request, ReplyLimits limits,
                                     CancellationToken cancel, QIODevice *sink)
{
    cancel.checkCancellation();
    if (!session)
        throw CancellationError();
    auto deadline = std::chrono::milliseconds(session->resourceTimeout());
    if (limits.deadline)
        deadline = std::clamp(*limits.deadline, std::chrono::milliseconds(0), deadline);

    // The session owns the reply and deletes it when it goes; we delete it sooner. Either way it is
    // reached only through this guarded pointer once we have waited.
    const QPointer<QNetworkReply> reply = start(*session, request);
    auto transfer = std::make_shared<Transfer>(limits, sink);
    const auto release = qScopeGuard([reply, transfer] {
        transfer->sink = nullptr;
        if (reply)
            reply->deleteLater();
    });

    // Every watcher has the reply as its context, so none runs once the reply is gone.
    auto *watched = reply.data();
    watched->setReadBufferSize(readBufferSize);
    QObject::connect(watched, &QNetworkReply::metaDataChanged, watched,
                     [transfer, watched] { transfer->readHeaders(*watched); });
    QObject::connect(watched, &QNetworkReply::readyRead, watched, [transfer, watched] { transfer->take(*watched); });
    auto *timer = new QTimer(watched);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, watched,
                     [transfer, watched] { transfer->fail(*watched, Kind::TimedOut); });
    QObject::connect(watched, &QNetworkReply::finished, timer, &QTimer::stop);
    // The finished signal may come from an abort of our own or from a session being torn down; the
    // event resumes us from the event loop, so neither is re-entered.
    AsyncEvent finished;
    QObject::connect(watched, &QNetworkReply::finished, watched, [finished] { finished.fire(); });
    if (watched->isFinished())
        finished.fire();
    timer->start(deadline);
    cancel.onCancel(watched, [watched] { watched->abort(); });

    co_await finished;
    cancel.checkCancellation();
    if (!reply)
        throw CancellationError();

    transfer->take(*reply);
    if (transfer->failure)
        throw RequestFailed(*transfer->failure);
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (brokeOff(reply->error()) || (!status.isValid() && reply->error() != QNetworkReply::NoError))
        throw RequestFailed(RequestFailure::noAnswer(reply->error(), reply->errorString(),
                                                     reply->property(BridgeSession::invalidatedProperty).toBool()));
    const auto declared = declaredLength(*reply);
    if (declared ? *declared != transfer->received : limits.lengthRequired && !isChunked(*reply))
        throw RequestFailed(Kind::Cut);
    if (transfer->digest && (!transfer->hash || transfer->hash->result() != *transfer->digest))
        throw RequestFailed(Kind::Unverified);

    BridgeReply answer;
    answer.status = status.toInt();
    if (answer.status >= 300 && answer.status <= 399)
        throw RequestFailed(RequestFailure(Kind::Redirected, answer.status));
    answer.headers = reply->rawHeaderPairs();
    answer.body = std::move(transfer->body);
    answer.bodySize = transfer->received;
    co_return answer;
}
