// Pictures and files between a bridge and this computer: the desktop image, photo attachments,
// prepared downloads, and the report of a request this client cannot show.

#include "BridgeClient/BridgeSession.h"
#include "BridgeClient/LocalBridgeHost.h"
#include "BridgeClient/RelayRoute.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatAttachment.h"
#include "Core/Json.h"
#include "Core/QuillmarError.h"
#include "DesktopControl/DesktopState.h"
#include "Platform/AppPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QUrl>
#include <algorithm>

using namespace std::chrono_literals;

namespace {
constexpr qint64 photoLimit = 1048576;
// Prepared builds run to a few gigabytes; a bridge cannot fill the disk beyond this.
constexpr qint64 downloadLimit = 8LL * 1024 * 1024 * 1024;
// Window sizes beyond this are not real; the bound keeps the aspect finite and non-zero.
constexpr double largestSide = 100000;
const QStringList frameKeys = {QStringLiteral("windowId"), QStringLiteral("x"), QStringLiteral("y"),
                               QStringLiteral("width"), QStringLiteral("height")};

double windowSide(const QJsonObject &reply, QStringView key)
{
    return std::clamp(jsonDouble(reply, key).value_or(1), 1.0, largestSide);
}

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

QCoro::Task<void> Remote::desktop(QJsonObject action)
{
    QPointer<Remote> self(this);
    const bool screenshot = action.value(QStringLiteral("action")) == QJsonValue(QStringLiteral("screenshot"));
    if (!screenshot) {
        const auto &frame = m_desktop->desktopFrame();
        for (auto it = frame.constBegin(); it != frame.constEnd(); ++it) {
            if (!action.contains(it.key()))
                action.insert(it.key(), it.value());
        }
    }
    const auto reply = co_await request(QStringLiteral("/desktop"), action);
    requireAlive(self);
    if (!screenshot) {
        co_await sleepFor(400ms);
        const QJsonObject screenshotAction{{QStringLiteral("action"), QStringLiteral("screenshot")}};
        co_await requireAlive(self)->desktop(screenshotAction);
        co_return;
    }

    const auto encoded = reply.value(QStringLiteral("image")).toString().toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        co_return;
    QImage image;
    if (!image.loadFromData(*decoded))
        co_return;
    QJsonObject frame;
    for (const auto &key : frameKeys) {
        if (reply.contains(key))
            frame.insert(key, reply.value(key));
    }
    m_desktop->showWindow(image, windowSide(reply, u"width") / windowSide(reply, u"height"), frame);
}

QCoro::Task<QByteArray> Remote::loadPhoto(QString id)
{
    if (!ChatAttachment::isValidID(id))
        throw bridgeError(QStringLiteral("Photo unavailable"));
    QPointer<Remote> self(this);
    const QString path = QStringLiteral("/attachments/") + id;
    QByteArray bytes;
    int status = 0;
    if (const auto host = cloudHostID(m_endpoint)) {
        if (!cloudClientConsentGiven())
            throw bridgeError(QStringLiteral("Enable relay commands before loading attachments."));
        const auto reply = co_await RelayRoute::current().send(*host, path, std::nullopt, 60);
        bytes = reply.body;
        status = reply.status;
    } else {
        try {
            const auto reply = co_await sendRequest(session(), urlRequest(path), ReplyLimits(photoLimit));
            bytes = reply.body;
            status = reply.status;
        } catch (const RequestFailed &failed) {
            // A photo larger than any the bridge may send is no photo; it was cut off, not read into memory.
            if (failed.failure().kind != RequestFailure::Kind::TooLarge)
                throw;
            throw bridgeError(QStringLiteral("Photo unavailable"));
        }
        requireAlive(self);
    }
    if (status != 200 || bytes.size() > photoLimit)
        throw bridgeError(QStringLiteral("Photo unavailable"));
    // Checked in memory, so that bytes which are not the photo asked for are never stored.
    if (hexString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)) != id)
        throw bridgeError(QStringLiteral("Photo contents could not be verified"));
    ChatAttachment::storePhoto(bytes);
    co_return bytes;
}

QCoro::Task<QString> Remote::downloadFile(QString id, QString name)
{
    const auto fileName = savedFileName(name);
    if (fileName.isEmpty())
        throw bridgeError(QStringLiteral("The bridge offered a file name that cannot be saved safely. Prepare the "
                                         "file again."));
    QPointer<Remote> self(this);
    // The id is one path segment, whatever characters it holds.
    auto built = urlRequest(QStringLiteral("/downloads/file/") + QString::fromLatin1(QUrl::toPercentEncoding(id)));
    built.setTimeout(600);

    // Each download has a folder of its own, so equal names never collide. The body is staged in it, on
    // the file system it stays on, so that keeping it is a rename; the folder goes again unless it is kept.
    const auto folder =
        downloadsFolder() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!QDir().mkpath(folder))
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

QCoro::Task<void> Remote::reportUnsupportedRequest(QJsonObject serverRequest)
{
    const QJsonValue id = serverRequest.contains(QStringLiteral("id")) ? serverRequest.value(QStringLiteral("id"))
                                                                       : QJsonValue(QString());
    try {
        const QJsonObject body{{QStringLiteral("id"), id}};
        co_await request(QStringLiteral("/diagnostics/requests"), body);
    } catch (const std::exception &) {
        // The report is a courtesy to the bridge; nothing depends on it arriving.
    }
}
