#include "Chats/ChatAttachment.h"

#include "Chats/StoredCopy.h"
#include "Core/QuillmarError.h"
#include "Platform/AppPaths.h"

#include <QBuffer>
#include <QColorSpace>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <fcntl.h>
#include <libheif/heif.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 maximumFileBytes = 10485760;
constexpr qint64 readChunkBytes = 65536;
constexpr qsizetype maximumPhotoSourceBytes = 31457280;
constexpr int maximumPhotoSide = 2048;
constexpr qsizetype maximumPhotoBytes = 1048576;
constexpr int photoQualities[] = {80, 60, 40, 25};
// A small file can claim a vast image: larger claims are refused before decoding starts. Qt decodes
// large images scaled as it reads them; libheif decodes at full size, so HEIF has the tighter bound
// of what one decoded image may take in memory.
constexpr int maximumSourceSide = 16384;
constexpr qint64 maximumSourcePixels = qint64(maximumSourceSide) * maximumSourceSide;
constexpr int decodeLimitMiB = 512;
constexpr qint64 maximumHeifPixels = qint64(decodeLimitMiB) * 1024 * 1024 / 4;

QString photoUnopenedMessage()
{
    return QStringLiteral("This photo could not be opened. Choose another image.");
}

// Runs a blocking call on the thread pool; its value or exception comes back to the awaiting coroutine.
// The future is named before it is awaited: GCC 12 frees a lambda's captures twice when the lambda is
// made in the same expression as a co_await.
template <typename Call> QCoro::Task<std::invoke_result_t<Call>> offMainThread(Call call)
{
    using Result = std::invoke_result_t<Call>;
    struct Outcome
    {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    auto future = QtConcurrent::run([call = std::move(call)]() {
        Outcome outcome;
        try {
            outcome.value = call();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    auto outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

// The size that fits the longer side into maximumPhotoSide, aspect ratio kept; smaller sizes stay.
QSize photoSize(QSize size)
{
    if (size.width() <= maximumPhotoSide && size.height() <= maximumPhotoSide)
        return size;
    return size.scaled(maximumPhotoSide, maximumPhotoSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage scaledToPhotoSize(const QImage &image)
{
    const auto size = photoSize(image.size());
    return size == image.size() ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage decodeWithQt(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setAllocationLimit(decodeLimitMiB);
    reader.setAutoTransform(true);
    // The scaled read decodes large JPEGs at a fraction of their size; the quality asks for smooth scaling.
    reader.setQuality(100);
    const auto size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > maximumSourcePixels)
        return {};
    if (size.isValid() && photoSize(size) != size)
        reader.setScaledSize(photoSize(size));
    // A handler that cannot tell its size before decoding is scaled after it.
    return scaledToPhotoSize(reader.read());
}

bool isHeif(const QByteArray &bytes)
{
    const auto type = heif_check_filetype(reinterpret_cast<const uint8_t *>(bytes.constData()), int(bytes.size()));
    return type == heif_filetype_yes_supported || type == heif_filetype_yes_unsupported;
}

// HEIC and HEIF through libheif, which applies the file's rotation and mirroring while decoding.
QImage decodeHeif(const QByteArray &bytes)
{
    static const bool initialised = heif_init(nullptr).code == heif_error_Ok;
    if (!initialised)
        return {};
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (!context)
        return {};
    heif_context_set_maximum_image_size_limit(context.get(), maximumSourceSide);
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.constData(), size_t(bytes.size()), nullptr)
            .code != heif_error_Ok)
        return {};
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle,
                                                                                    heif_image_handle_release);
    const auto width = heif_image_handle_get_width(handle.get());
    const auto height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || qint64(width) * height > maximumHeifPixels)
        return {};
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    heif_image *rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    int stride = 0;
    const auto *pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const auto decodedWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
    const auto decodedHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!pixels || decodedWidth <= 0 || decodedHeight <= 0)
        return {};
    QImage view(pixels, decodedWidth, decodedHeight, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (heif_image_handle_get_color_profile_type(handle.get()) == heif_color_profile_type_prof ||
        heif_image_handle_get_color_profile_type(handle.get()) == heif_color_profile_type_rICC) {
        QByteArray profile(qsizetype(heif_image_handle_get_raw_color_profile_size(handle.get())), Qt::Uninitialized);
        if (heif_image_handle_get_raw_color_profile(handle.get(), profile.data()).code == heif_error_Ok)
            view.setColorSpace(QColorSpace::fromIccProfile(profile));
    }
    // The view borrows libheif's pixels: the copy (or the scaled image) must own its own.
    const auto scaled = scaledToPhotoSize(view);
    return scaled.constBits() == view.constBits() ? view.copy() : scaled;
}

// A fresh opaque sRGB image with the source's pixels and nothing else: no text, profile or other
// metadata reaches the JPEG. Transparency is laid on white, as a JPEG has none.
QImage withoutMetadata(QImage image)
{
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    QImage plain(image.size(), QImage::Format_RGB32);
    plain.fill(Qt::white);
    QPainter painter(&plain);
    painter.drawImage(0, 0, image);
    painter.end();
    return plain;
}

[[noreturn]] void throwUnreadable(const QString &name, const QString &reason)
{
    throw attachmentError(
        QStringLiteral("The file “%1” could not be read: %2. Choose another file.").arg(name, reason));
}
} // namespace

QJsonObject ChatAttachment::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id}};
    if (filename)
        object.insert(QStringLiteral("filename"), *filename);
    return object;
}

std::optional<ChatAttachment> ChatAttachment::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const auto object = value.toObject();
    const auto id = object.value(QLatin1StringView("id"));
    if (!id.isString())
        return std::nullopt;
    ChatAttachment attachment{id.toString(), std::nullopt};
    const auto filename = object.value(QLatin1StringView("filename"));
    if (filename.isString())
        attachment.filename = filename.toString();
    else if (!filename.isNull() && !filename.isUndefined())
        return std::nullopt;
    return attachment;
}

QByteArray ChatAttachment::encodeDrafts(const QHash<QString, QList<ChatAttachment>> &drafts)
{
    QJsonObject object;
    for (auto it = drafts.constBegin(); it != drafts.constEnd(); ++it) {
        QJsonArray array;
        for (const auto &attachment : it.value())
            array.append(attachment.toJson());
        object.insert(it.key(), array);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QHash<QString, QList<ChatAttachment>>> ChatAttachment::decodeDrafts(const QByteArray &data)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QHash<QString, QList<ChatAttachment>> drafts;
    const auto object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isArray())
            return std::nullopt;
        QList<ChatAttachment> attachments;
        for (const auto &element : it.value().toArray()) {
            auto attachment = ChatAttachment::fromJson(element);
            if (!attachment)
                return std::nullopt;
            attachments.append(std::move(*attachment));
        }
        drafts.insert(it.key(), attachments);
    }
    return drafts;
}

QString ChatAttachment::listKey() const
{
    return id + QLatin1Char(':') + filename.value_or(QStringLiteral("photo"));
}

bool ChatAttachment::isValidID(const QString &id)
{
    if (id.size() != 64)
        return false;
    for (const QChar character : id) {
        const char16_t c = character.unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

QString ChatAttachment::photoFolder()
{
    return AppPaths::applicationSupport() + QStringLiteral("/Quillmar/ChatPhotos");
}

QString ChatAttachment::fileFolder()
{
    return AppPaths::applicationSupport() + QStringLiteral("/Quillmar/ChatFiles");
}

ChatAttachment ChatAttachment::importSelectedFile(const QUrl &picked, const std::optional<QString> &folder)
{
    // Only a file on this computer can be copied; a remote location the file chooser offers is not
    // fetched here.
    if (!picked.isLocalFile())
        throw attachmentError(
            QStringLiteral("Could not read the selected file. Download it from its provider and try again."));
    return importFile(picked.toLocalFile(), folder.value_or(fileFolder()), picked);
}

ChatAttachment ChatAttachment::importFile(const QString &readPath, const QString &folder, const QUrl &picked)
{
    const auto name = picked.fileName();
    const auto nativePath = QFile::encodeName(readPath);
    const auto refused = [] { return attachmentError(QStringLiteral("Choose a regular file of 10 MB or smaller.")); };
    // Checked before opening: a folder, a device or a pipe is never opened (a pipe's open would wait
    // for a writer), and an oversized file is never read.
    struct stat status = {};
    if (::stat(nativePath.constData(), &status) != 0)
        throwUnreadable(name, qt_error_string(errno));
    if (!S_ISREG(status.st_mode) || status.st_size > maximumFileBytes)
        throw refused();

    // Non-blocking, in case the path was swapped for a pipe since the check; the type is checked again.
    const int descriptor = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        throwUnreadable(name, qt_error_string(errno));
    QFile source;
    if (!source.open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        throwUnreadable(name, qt_error_string(EIO));
    }
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        throw refused();

    // Read in chunks against the limit: a file that grew since the check, or whose size the system
    // does not know (it says 0), is abandoned as soon as it passes it.
    QByteArray bytes;
    bytes.reserve(qsizetype(status.st_size));
    for (;;) {
        const auto chunk = source.read(readChunkBytes);
        if (chunk.isEmpty()) {
            if (source.error() != QFileDevice::NoError)
                throwUnreadable(name, source.errorString());
            break;
        }
        if (bytes.size() + chunk.size() > maximumFileBytes)
            throw attachmentError(QStringLiteral("Files must be 10 MB or smaller."));
        bytes.append(chunk);
    }
    source.close();

    const auto id = hexString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    StoredCopy::store(folder, id, bytes);
    return ChatAttachment{id, name};
}

ChatAttachment ChatAttachment::importPhoto(const QByteArray &bytes, const std::optional<QString> &folder)
{
    if (bytes.size() > maximumPhotoSourceBytes)
        throw attachmentError(photoUnopenedMessage());
    const auto decoded = isHeif(bytes) ? decodeHeif(bytes) : decodeWithQt(bytes);
    if (decoded.isNull())
        throw attachmentError(photoUnopenedMessage());
    const auto image = withoutMetadata(decoded);

    for (const int quality : photoQualities) {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        QImageWriter writer(&buffer, "jpeg");
        if (!buffer.open(QIODevice::WriteOnly) || !writer.canWrite())
            throw attachmentError(QStringLiteral("Could not prepare this photo."));
        writer.setQuality(quality);
        if (writer.write(image) && jpeg.size() <= maximumPhotoBytes)
            return storePhoto(jpeg, folder);
    }
    throw attachmentError(QStringLiteral("This photo is too large. Choose a smaller image."));
}

// Plain functions handing the task back, so that the lambda is not made beside a co_await (see above).
QCoro::Task<ChatAttachment> ChatAttachment::importSelectedFileInBackground(const QUrl &picked,
                                                                           const std::optional<QString> &folder)
{
    return offMainThread([picked, folder] { return importSelectedFile(picked, folder); });
}

QCoro::Task<ChatAttachment> ChatAttachment::importPhotoInBackground(const QByteArray &bytes,
                                                                    const std::optional<QString> &folder)
{
    return offMainThread([bytes, folder] { return importPhoto(bytes, folder); });
}

ChatAttachment ChatAttachment::storePhoto(const QByteArray &bytes, const std::optional<QString> &folder)
{
    const auto id = hexString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    StoredCopy::store(folder.value_or(photoFolder()), id + QStringLiteral(".jpg"), bytes);
    return ChatAttachment{id, std::nullopt};
}

namespace {
QString storedPath(const QString &id, const std::optional<QString> &filename)
{
    return filename ? ChatAttachment::fileFolder() + QLatin1Char('/') + id
                    : ChatAttachment::photoFolder() + QLatin1Char('/') + id + QStringLiteral(".jpg");
}
} // namespace

std::optional<QByteArray> ChatAttachment::storedData(const QString &id, const std::optional<QString> &filename)
{
    if (!isValidID(id))
        return std::nullopt;
    const auto path = storedPath(id, filename);
    // Anything but a regular file reads as missing: opening a pipe would wait for a writer.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

qint64 ChatAttachment::storedSize(const QString &id, const std::optional<QString> &filename)
{
    if (!isValidID(id))
        return 0;
    const QFileInfo info(storedPath(id, filename));
    return info.isFile() ? info.size() : 0;
}

QJsonObject ChatAttachment::payload() const
{
    auto object = toJson();
    if (const auto data = storedData(id, filename))
        object.insert(QStringLiteral("data"), QString::fromLatin1(data->toBase64()));
    return object;
}

QString hexString(const QByteArray &digest)
{
    return QString::fromLatin1(digest.toHex());
}

QuillmarError attachmentError(const QString &message)
{
    return QuillmarError(QStringLiteral("Quillmar Attachments"), 1, message);
}
