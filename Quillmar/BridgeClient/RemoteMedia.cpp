// Pictures and files between a bridge and this computer: the desktop image, photo attachments,
// prepared downloads, and the report of a request this client cannot show.

#include "BridgeClient/LocalBridgeHost.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatAttachment.h"
#include "CloudRelay/CloudBridgeTransport.h"
#include "CloudRelay/CloudRelay.h"
#include "Core/Json.h"
#include "Core/QuillmarError.h"
#include "DesktopControl/DesktopState.h"
#include "Platform/AppPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTemporaryFile>
#include <QUrl>
#include <algorithm>

using namespace std::chrono_literals;

namespace {
constexpr qint64 photoLimit = 1048576;
// Window sizes beyond this are not real; the bound keeps the aspect finite and non-zero.
constexpr double largestSide = 100000;
const QStringList frameKeys = {QStringLiteral("windowId"), QStringLiteral("x"), QStringLiteral("y"),
                               QStringLiteral("width"), QStringLiteral("height")};

double windowSide(const QJsonObject &reply, QStringView key)
{
    return std::clamp(jsonDouble(reply, key).value_or(1), 1.0, largestSide);
}

// The status of an HTTP reply, or the transfer's own failure when no HTTP answer came.
int httpStatus(QNetworkReply *reply)
{
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        return status.toInt();
    if (reply->error() != QNetworkReply::NoError)
        throw networkError(reply);
    return 0;
}

bool isSafeFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        return c == QLatin1Char('/') || c == QChar(0) || c == QLatin1Char('\n') || c == QLatin1Char('\r');
    });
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
            throw bridgeError(QStringLiteral("Enable iCloud commands before loading attachments."));
        const auto reply = co_await CloudBridgeTransport::shared().send(*host, path, std::nullopt, 60);
        bytes = reply.body;
        status = reply.status;
    } else {
        QNetworkReply *reply = urlRequest(path).send(session());
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply,
                                                                        [](QNetworkReply *r) { r->deleteLater(); });
        // A photo larger than any the bridge may send is cut off instead of read into memory.
        bool tooLarge = false;
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, &tooLarge](qint64 received, qint64) {
            if (received > photoLimit) {
                tooLarge = true;
                reply->abort();
            }
        });
        co_await waitForReply(reply);
        requireAlive(self);
        if (tooLarge)
            throw bridgeError(QStringLiteral("Photo unavailable"));
        status = httpStatus(reply);
        bytes = reply->readAll();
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
    if (!isSafeFileName(name))
        throw bridgeError(QStringLiteral("The bridge offered a file name that cannot be saved safely. Prepare the "
                                         "file again."));
    QPointer<Remote> self(this);
    // The id is one path segment, whatever characters it holds.
    auto built = urlRequest(QStringLiteral("/downloads/file/") + QString::fromLatin1(QUrl::toPercentEncoding(id)));
    built.setTimeout(600);

    QTemporaryFile temporary(QDir::tempPath() + QStringLiteral("/quillmar-download-XXXXXX"));
    if (!temporary.open())
        throw bridgeError(QStringLiteral("The download could not be stored: %1").arg(temporary.errorString()));
    QNetworkReply *reply = built.send(downloadSession());
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, [](QNetworkReply *r) { r->deleteLater(); });
    bool writeFailed = false;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &temporary, &writeFailed] {
        const auto chunk = reply->readAll();
        if (temporary.write(chunk) != chunk.size()) {
            writeFailed = true;
            reply->abort();
        }
    });
    co_await waitForReply(reply);
    requireAlive(self);
    const auto rest = reply->readAll();
    if (writeFailed || temporary.write(rest) != rest.size() || !temporary.flush())
        throw bridgeError(QStringLiteral("The download could not be stored: %1").arg(temporary.errorString()));
    if (httpStatus(reply) != 200)
        throw bridgeError(QStringLiteral("Download failed. Prepare the file again."));

    const auto folder =
        downloadsFolder() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!QDir().mkpath(folder))
        throw bridgeError(QStringLiteral("The downloads folder could not be created."));
    const auto destination = folder + QLatin1Char('/') + name;
    temporary.close();
    if (!temporary.rename(destination))
        throw bridgeError(
            QStringLiteral("The download could not be moved into place: %1").arg(temporary.errorString()));
    temporary.setAutoRemove(false);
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
