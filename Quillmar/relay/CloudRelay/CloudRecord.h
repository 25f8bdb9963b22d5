#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>
#include <optional>
#include <variant>

// A record's place in the store: its zone and its name within the zone.
struct CloudRecordID
{
    QString zone;
    QString name;

    bool operator==(const CloudRecordID &other) const = default;
};

// The bytes of a record field: a local file that a save uploads, or the bytes a fetch brought back.
// A fetched asset larger than the store loads carries only its size.
class CloudAsset
{
public:
    static CloudAsset file(const QString &path);
    static CloudAsset fetched(qint64 size, std::optional<QByteArray> bytes);

    const std::optional<QString> &filePath() const { return m_filePath; }
    const std::optional<QByteArray> &bytes() const { return m_bytes; }
    // The fetched size; nothing for a local file, whose size is read from the file system.
    std::optional<qint64> fetchedSize() const { return m_filePath ? std::nullopt : std::optional(m_size); }

    bool operator==(const CloudAsset &other) const = default;

private:
    std::optional<QString> m_filePath;
    std::optional<QByteArray> m_bytes;
    qint64 m_size = 0;
};

// One field value: text, a date (millisecond precision), a 64-bit integer or an asset.
using CloudValue = std::variant<QString, QDateTime, qint64, CloudAsset>;

// One record of the store. A save sends only the fields changed since the record was fetched, and
// succeeds only while the stored copy is the one that was fetched (its change tag).
class CloudRecord
{
public:
    CloudRecord() = default;
    CloudRecord(QString recordType, CloudRecordID recordID);

    const QString &recordType() const { return m_type; }
    const CloudRecordID &recordID() const { return m_id; }
    // Empty for a record that was never saved.
    const QString &changeTag() const { return m_changeTag; }
    // The store's time of the last save; nothing before the first.
    const std::optional<QDateTime> &modificationDate() const { return m_modified; }

    bool contains(const QString &key) const { return m_fields.contains(key); }
    QStringList keys() const { return m_fields.keys(); }
    std::optional<CloudValue> value(const QString &key) const;
    // Typed reads: nothing when the field is missing or holds another type.
    std::optional<QString> string(const QString &key) const;
    std::optional<QDateTime> date(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<CloudAsset> asset(const QString &key) const;

    void set(const QString &key, CloudValue value);
    void remove(const QString &key);
    // Fields set or removed since the record was fetched or saved.
    const QSet<QString> &changedKeys() const { return m_changed; }

    // For stores: the record as stored, with no pending changes.
    void markStored(QString changeTag, QDateTime modified);

    bool operator==(const CloudRecord &other) const = default;

private:
    QString m_type;
    CloudRecordID m_id;
    QString m_changeTag;
    std::optional<QDateTime> m_modified;
    QMap<QString, CloudValue> m_fields;
    QSet<QString> m_changed;
};
