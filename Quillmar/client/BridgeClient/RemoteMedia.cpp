// Files from a bridge to this computer: chat attachments and prepared downloads.

#include "BridgeClient/BridgeSession.h"
#include "BridgeClient/LocalBridgeHost.h"
#include "BridgeClient/RelayRoute.h"
#include "BridgeClient/Remote.h"
#include "Core/QuillmarError.h"
#include "Platform/AppPaths.h"

#include <QDir>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <algorithm>

namespace {
// Prepared builds run to a few gigabytes; a bridge cannot fill the disk beyond this.
constexpr qint64 downloadLimit = 8LL * 1024 * 1024 * 1024;

// The name a download is saved under: the last component of the offered name (folder parts are
// dropped); empty when what is left cannot be saved safely.
QString savedFileName(const QString &offered)
{
    const auto name = offered.section(QLatin1Char('/'), -1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    const bool unsafe = std::any_of(name.cbegin(), name.cend(), [](QChar c) {
        return c == QChar(0) || c == QLatin1Char('\n') || c == QLatin1Char('\r');
    });
    return unsafe ? QString() : name;
}

QString downloadsFolder()
{
    if (auto *host = LocalBridgeHost::installed())
        return host->downloadsFolder();
    return AppPaths::caches() + QStringLiteral("/Quillmar/Downloads");
}
} // namespace

QCoro::Task<BridgeReply> Remote::fetchAttachment(QString path, qint64 limit)
{
    if (const auto host = cloudHostID(m_endpoint)) {
        if (!cloudClientConsentGiven())
            throw bridgeError(QStringLiteral("Enable relay commands before loading attachments."));
        const auto answer = co_await RelayRoute::current().send(*host, path, std::nullopt, 60);
        BridgeReply reply;
        reply.status = answer.status;
        reply.body = answer.body;
        co_return reply;
    }
    QPointer<Remote> self(this);
    auto reply = co_await sendRequest(session(), urlRequest(path), ReplyLimits(limit));
    requireAlive(self);
    co_return reply;
}

QCoro::Task<BridgeReply> Remote::fetchDirect(QString path, qint64 limit, double timeout, CancellationToken cancel)
{
    auto built = urlRequest(path);
    built.setTimeout(timeout);
    co_return co_await sendRequest(session(), std::move(built), ReplyLimits(limit), std::move(cancel));
}

QCoro::Task<QString> Remote::downloadFile(QString id, QString name)
{
    const auto fileName = savedFileName(name);
    if (fileName.isEmpty())
        throw bridgeError(QStringLiteral("The bridge offered a file name that cannot be saved safely. Prepare the "
                                         "file again."));
    QPointer<Remote> self(this);
    auto built = urlRequest(QStringLiteral("/downloads/file/") + pathSegment(id));
    built.setTimeout(600);

    // Each download has a folder of its own, so equal names never collide. The body is staged in it, on
    // the file system it stays on, so that keeping it is a rename; the folder goes again unless it is kept.
    const auto base = downloadsFolder();
    const auto folder = base + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Only this user reads what was downloaded: the folders are 0700, the file 0600 (as staged).
    if (!AppPaths::makePrivateFolder(base) || !AppPaths::makePrivateFolder(folder))
        throw bridgeError(QStringLiteral("The downloads folder could not be created."));
    auto removeFolder = qScopeGuard([folder] { QDir(folder).removeRecursively(); });
    QTemporaryFile temporary(folder + QStringLiteral("/.download-XXXXXX"));
    if (!temporary.open())
        throw RequestFailed(RequestFailure::notStored(temporary.errorString()));
    // The body goes to disk as it arrives, and only a whole one (every declared byte, the digest where the
    // bridge sends one) is kept.
    const ReplyLimits limits(downloadLimit, std::nullopt, true);
    const auto reply = co_await sendRequest(downloadSession(), std::move(built), limits, {}, &temporary);
    requireAlive(self);
    if (!temporary.flush())
        throw RequestFailed(RequestFailure::notStored(temporary.errorString()));
    if (reply.status != 200)
        throw bridgeError(QStringLiteral("Download failed. Prepare the file again."));

    const auto destination = folder + QLatin1Char('/') + fileName;
    temporary.close();
    if (!temporary.rename(destination))
        throw bridgeError(
            QStringLiteral("The download could not be moved into place: %1").arg(temporary.errorString()));
    temporary.setAutoRemove(false);
    removeFolder.dismiss();
    co_return destination;
}
