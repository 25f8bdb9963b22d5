#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

class QuillmarError;

// A photo or file attached to a chat message, named by the SHA-256 of its stored bytes.
struct ChatAttachment
{
    // 64 lower-case hexadecimal digits.
    QString id;
    // Absent for a photo.
    std::optional<QString> filename;

    QJsonObject toJson() const;
    static std::optional<ChatAttachment> fromJson(const QJsonValue &value);

    // The per-chat drafts form: an object mapping thread ids to arrays of attachments.
    static QByteArray encodeDrafts(const QHash<QString, QList<ChatAttachment>> &drafts);
    static std::optional<QHash<QString, QList<ChatAttachment>>> decodeDrafts(const QByteArray &data);

    // Whether the text is an attachment id: exactly 64 characters of 0-9 and a-f.
    static bool isValidID(const QString &id);

    // Writes JPEG bytes atomically as "<SHA-256>.jpg" (0600) in the folder, by default the photo
    // folder, and returns the photo's record. Throws when the folder or the file cannot be written.
    static ChatAttachment storePhoto(const QByteArray &bytes, const std::optional<QString> &folder = std::nullopt);
    // The stored copy's bytes, or nothing for a malformed id or an unreadable file.
    static std::optional<QByteArray> storedData(const QString &id, const std::optional<QString> &filename);
    // The request-body form: "id", "filename" when set and "data" (Base64) when the copy can be read.
    QJsonObject payload() const;

    static QString photoFolder();
    static QString fileFolder();

    bool operator==(const ChatAttachment &other) const = default;
};

// Lower-case hexadecimal text of a digest.
QString hexString(const QByteArray &digest);
// A failure of the attachment code itself: domain "Quillmar Attachments", code 1.
QuillmarError attachmentError(const QString &message);
