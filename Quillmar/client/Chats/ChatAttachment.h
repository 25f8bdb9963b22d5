#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

class QUrl;
class QuillmarError;
namespace QCoro {
template <typename T> class Task;
}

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

    // The row identity in lists of attachments: "<id>:<file name>", or "<id>:photo" for a photo.
    QString listKey() const;

    // The imports below block on the disk and on image decoding, so callers run them off the main
    // thread (the *InBackground forms). Each stored copy is written atomically, 0600 from its first
    // byte, in a 0700 folder; a failure throws with the user's sentence and leaves no partial copy.

    // Copies a file the user picked into the folder (by default the file folder) and returns its record.
    static ChatAttachment importSelectedFile(const QUrl &picked, const std::optional<QString> &folder = std::nullopt);
    // The copy step: checks and reads `readPath` in chunks, refusing more than 10 MB, and stores the
    // bytes as "<SHA-256>" in the folder; the record's file name is the last part of the picked URL.
    static ChatAttachment importFile(const QString &readPath, const QString &folder, const QUrl &picked);
    // Prepares a picked image (any format Qt reads, and HEIC/HEIF) as a photo: at most 2048 pixels on
    // its longer side, orientation applied, re-encoded as a JPEG of at most 1 MiB without the
    // source's metadata, and stored in the folder (by default the photo folder).
    static ChatAttachment importPhoto(const QByteArray &bytes, const std::optional<QString> &folder = std::nullopt);
    static QCoro::Task<ChatAttachment>
    importSelectedFileInBackground(const QUrl &picked, const std::optional<QString> &folder = std::nullopt);
    static QCoro::Task<ChatAttachment> importPhotoInBackground(const QByteArray &bytes,
                                                               const std::optional<QString> &folder = std::nullopt);

    // Writes JPEG bytes atomically as "<SHA-256>.jpg" (0600) in the folder, by default the photo
    // folder, and returns the photo's record. Throws when the folder or the file cannot be written.
    static ChatAttachment storePhoto(const QByteArray &bytes, const std::optional<QString> &folder = std::nullopt);
    // The stored copy's bytes, or nothing for a malformed id or an unreadable file.
    static std::optional<QByteArray> storedData(const QString &id, const std::optional<QString> &filename);
    // The stored copy's size in bytes, read from the file system; 0 for a malformed id or a missing copy.
    static qint64 storedSize(const QString &id, const std::optional<QString> &filename);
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
