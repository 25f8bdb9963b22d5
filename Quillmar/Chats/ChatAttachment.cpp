#include "Chats/ChatAttachment.h"

#include "Core/QuillmarError.h"
#include "Platform/AppPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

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

ChatAttachment ChatAttachment::storePhoto(const QByteArray &bytes, const std::optional<QString> &folder)
{
    const auto id = hexString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    const auto directory = folder.value_or(photoFolder());
    if (!QDir().mkpath(directory))
        throw attachmentError(QStringLiteral("The photo folder could not be created."));
    QSaveFile file(directory + QLatin1Char('/') + id + QStringLiteral(".jpg"));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw attachmentError(QStringLiteral("The photo could not be saved: %1").arg(file.errorString()));
    QFile::setPermissions(file.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return ChatAttachment{id, std::nullopt};
}

std::optional<QByteArray> ChatAttachment::storedData(const QString &id, const std::optional<QString> &filename)
{
    if (!isValidID(id))
        return std::nullopt;
    const auto path = filename ? fileFolder() + QLatin1Char('/') + id
                               : photoFolder() + QLatin1Char('/') + id + QStringLiteral(".jpg");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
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
