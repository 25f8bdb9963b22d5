#include "CloudRelay/CloudRelay.h"

#include "Chats/ChatAttachment.h"
#include "Core/Json.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

QDateTime cloudDistantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

QString cloudZoneName(const QString &hostID)
{
    return cloudZonePrefix + hostID.toLower();
}

void validateCloudRequest(const QString &path, const QString &method)
{
    const auto invalid = [] { return cloudError(CloudRelayText::invalidRequest, 1); };
    if (method != QLatin1String("GET") && method != QLatin1String("POST"))
        throw invalid();
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//")))
        throw invalid();
    if (path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char('#')) || path.contains(QLatin1String("://")))
        throw invalid();
    const QUrl reference(path, QUrl::StrictMode);
    if (!reference.isValid() || !reference.scheme().isEmpty() || !reference.host().isEmpty())
        throw invalid();
    const auto decoded = reference.path(QUrl::FullyDecoded);
    if (decoded.split(QLatin1Char('/'), Qt::SkipEmptyParts).contains(QLatin1String("..")))
        throw invalid();
    if (decoded.contains(QLatin1Char('%')) || decoded.contains(QLatin1Char('\\')) || hasControlCharacters(path))
        throw invalid();
    // Live control and file transfers need the direct route: a plain prefix test on purpose.
    static const QStringList directOnly = {
        QStringLiteral("/desktop"),    QStringLiteral("/browser"),      QStringLiteral("/downloads/file/"),
        QStringLiteral("/apps/icon/"), QStringLiteral("/ios/install/"), QStringLiteral("/updates/"),
    };
    for (const auto &prefix : directOnly) {
        if (decoded.startsWith(prefix))
            throw cloudError(CloudRelayText::directOnly, 1);
    }
}

QString cloudRequestRecordName(const QString &path, const std::optional<QByteArray> &body)
{
    if (path.startsWith(QLatin1String("/queue")) && body) {
        const auto object = parseJsonObjectStrict(*body);
        const auto id = object ? jsonString(*object, u"id") : std::nullopt;
        // The same path and body bytes always give the same name, so a repeated queue request finds its record.
        if (id && !id->isEmpty())
            return QStringLiteral("request-") +
                   hexString(QCryptographicHash::hash(path.toUtf8() + *body, QCryptographicHash::Sha256));
    }
    return QStringLiteral("request-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool isCloudRequestRecordName(const QString &name)
{
    // Anchored as a whole: a plain "$" would also let a trailing line feed through.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("request-([0-9a-f]{64}|[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})")));
    return pattern.match(name).hasMatch();
}

QJsonObject CloudRelayReceipt::toJson() const
{
    return {{QStringLiteral("data"), QString::fromLatin1(data.toBase64())}, {QStringLiteral("code"), code}};
}

std::optional<CloudRelayReceipt> CloudRelayReceipt::fromJson(const QByteArray &bytes)
{
    const auto object = parseJsonObjectStrict(bytes);
    if (!object)
        return std::nullopt;
    const auto data = jsonString(*object, u"data");
    const auto code = jsonInteger(*object, u"code");
    if (!data || !code)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(data->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return CloudRelayReceipt{*decoded, *code};
}

namespace {
QuillmarError fileError(const QString &what, int error)
{
    return QuillmarError(QStringLiteral("File"), error,
                         QStringLiteral("%1: %2.").arg(what, QString::fromLocal8Bit(std::strerror(error))));
}
} // namespace

QString temporaryAssetFolder()
{
    // mkdtemp makes it 0700 under a name nobody can take first; it goes when the process ends.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quillmar-relay-XXXXXX"));
    if (!folder.isValid())
        throw QuillmarError(
            QStringLiteral("File"), 1,
            QStringLiteral("The private folder for relay files could not be made: %1.").arg(folder.errorString()));
    return folder.path();
}

QString writeTemporaryAsset(const QByteArray &bytes)
{
    const auto path = temporaryAssetFolder() + QStringLiteral("/quillmar-cloud-") +
                      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const auto encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw fileError(QStringLiteral("The relay file could not be created"), errno);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const auto result = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(encoded.constData());
            throw fileError(QStringLiteral("The relay file could not be written"), error);
        }
        written += result;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(encoded.constData());
        throw fileError(QStringLiteral("The relay file could not be written"), error);
    }
    return path;
}

void removeTemporaryAsset(const QString &path)
{
    ::unlink(QFile::encodeName(path).constData());
}
