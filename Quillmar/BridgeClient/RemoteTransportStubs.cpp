// Stand-ins for the transport and connection operations, so that the client's state builds and
// its tests run on their own: every bridge request fails as if the client were not connected.

#include "BridgeClient/Remote.h"
#include "Core/QuillmarError.h"
#include "Platform/SecretStore.h"

#include <QNetworkRequest>
#include <QUrl>
#include <QUuid>

QuillmarError bridgeError(const QString &message)
{
    return QuillmarError(QStringLiteral("Quillmar"), 1, message);
}

QString readKeychainItem(const QString &account)
{
    const auto secret = SecretStore::shared().read(QStringLiteral("com.quillmar.remote"), account);
    return secret ? QString::fromUtf8(*secret) : QString();
}

QCoro::Task<QJsonObject> Remote::request(QString, std::optional<QJsonObject>, std::optional<double>)
{
    throw bridgeError(QStringLiteral("Not connected."));
    co_return QJsonObject();
}

QCoro::Task<QJsonObject> Remote::rpc(QString, QJsonObject)
{
    throw bridgeError(QStringLiteral("Not connected."));
    co_return QJsonObject();
}

QNetworkRequest Remote::urlRequest(const QString &, const std::optional<QJsonObject> &) const
{
    throw bridgeError(QStringLiteral("Not connected."));
}

QCoro::Task<void> Remote::runReportingErrors(std::function<QCoro::Task<void>()> operation)
{
    try {
        co_await operation();
    } catch (const CancellationError &) {
    } catch (const std::exception &failure) {
        update(m_error, describeError(failure), &Remote::errorChanged);
    }
}

QNetworkAccessManager *Remote::session() const
{
    return m_session;
}

QNetworkAccessManager *Remote::downloadSession() const
{
    return m_downloadSession;
}

void Remote::setEndpoint(const QString &endpoint)
{
    update(m_endpoint, endpoint, &Remote::endpointChanged);
}

void Remote::setToken(const QString &token)
{
    update(m_token, token, &Remote::tokenChanged);
}

void Remote::setPending(const QList<QJsonObject> &pending)
{
    update(m_pending, pending, &Remote::pendingChanged);
}

void Remote::setOutgoingProjectRequests(const QList<QJsonObject> &requests)
{
    update(m_outgoingProjectRequests, requests, &Remote::outgoingProjectRequestsChanged);
}

std::optional<qint64> Remote::bridgeBuildNumber() const
{
    const QString &text = m_bridgeBuild;
    qsizetype start = 0;
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-')))
        start = 1;
    if (start == text.size())
        return std::nullopt;
    for (qsizetype index = start; index < text.size(); ++index) {
        if (text.at(index) < QLatin1Char('0') || text.at(index) > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

std::optional<QString> Remote::relayHostID() const
{
    const QUrl url(m_endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("icloud") || !url.path().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !url.userInfo().isEmpty())
        return std::nullopt;
    const auto host = url.host().toLower();
    if (QUuid::fromString(host).isNull())
        return std::nullopt;
    return host;
}

QCoro::Task<Remote::RelayReply> Remote::relaySend(QString, QString, std::optional<QByteArray>, double)
{
    throw QuillmarError(QStringLiteral("Quillmar iCloud"), 1,
                        QStringLiteral("The iCloud relay is not set up on this computer."));
    co_return RelayReply();
}
