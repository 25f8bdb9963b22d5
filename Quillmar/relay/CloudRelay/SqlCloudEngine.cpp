#include "CloudRelay/SqlCloudEngine.h"

#include <QFile>
#include <QUuid>
#include <limits>

namespace {
enum class FieldKind : qint64
{
    Text = 1,
    Date = 2,
    Integer = 3,
    Asset = 4
};

// A rolled-back transaction unless committed.
class Transaction
{
public:
    Transaction(SqlCloudSession &session, SqlCloudSession::Transaction kind) : m_session(session)
    {
        m_session.begin(kind);
    }
    ~Transaction()
    {
        if (!m_committed)
            m_session.rollback();
    }
    void commit()
    {
        m_session.commit();
        m_committed = true;
    }

private:
    SqlCloudSession &m_session;
    bool m_committed = false;
};

// Columns: record name, type, seq, modified, then one field per row (null without fields): its name,
// kind, number, text, bytes (only up to the loaded size) and byte count.
const QString recordRows =
    QStringLiteral("SELECT r.name, r.type, r.seq, r.modified, f.field, f.kind, f.number, f.string, "
                   "CASE WHEN length(f.bytes) <= ? THEN f.bytes END, length(f.bytes) "
                   "FROM records r LEFT JOIN fields f ON f.zone = r.zone AND f.record = r.name ");

// Holds for an integer seq alone, on every backend: a record whose seq another writer left as text or
// a fraction has no place in the feed, and the records around it keep theirs.
const QString readableSeq = QStringLiteral("r.seq = CAST(r.seq AS BIGINT) ");

QString tagOf(const QString &incarnation, qint64 seq)
{
    return incarnation + QLatin1Char(':') + QString::number(seq);
}

// The incarnation and seq of a tag or token; nothing when it is malformed.
std::optional<std::pair<QString, qint64>> parseTag(const QString &tag)
{
    const auto colon = tag.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    bool ok = false;
    const auto seq = tag.mid(colon + 1).toLongLong(&ok);
    if (!ok || seq < 0)
        return std::nullopt;
    return std::pair{tag.left(colon), seq};
}

QByteArray assetBytes(const CloudAsset &asset)
{
    if (asset.bytes())
        return *asset.bytes();
    if (!asset.filePath())
        throw QuillmarError(cloudStoreErrorDomain, 1,
                            QStringLiteral("The relay asset is larger than this computer loads, so it cannot be "
                                           "copied into another record."));
    QFile file(*asset.filePath());
    if (!file.open(QIODevice::ReadOnly))
        throw QuillmarError(
            QStringLiteral("File"), int(file.error()),
            QStringLiteral("The file “%1” could not be read: %2.").arg(file.fileName(), file.errorString()));
    return file.readAll();
}

QDateTime fromMilliseconds(qint64 milliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}
} // namespace

SqlCloudEngine::SqlCloudEngine(std::unique_ptr<SqlCloudSession> session, std::function<void(qint64)> serverTime,
                               QString missingZoneHint)
    : m_session(std::move(session)), m_serverTime(std::move(serverTime)), m_missingZoneHint(std::move(missingZoneHint))
{}

qint64 SqlCloudEngine::serverTime()
{
    const auto rows = m_session->exec(QStringLiteral("SELECT {now}"));
    const auto now = rows.value(0).value(0).toLongLong();
    m_serverTime(now);
    return now;
}

QStringList SqlCloudEngine::allZones()
{
    QStringList zones;
    for (const auto &row : m_session->exec(QStringLiteral("SELECT name FROM zones ORDER BY name")))
        zones.append(row.value(0).toString());
    return zones;
}

void SqlCloudEngine::saveZone(const QString &zone)
{
    Transaction transaction(*m_session, SqlCloudSession::Transaction::Write);
    m_session->exec(QStringLiteral("INSERT INTO zones (name, incarnation) VALUES (?, ?) ON CONFLICT DO NOTHING"),
                    {zone, QUuid::createUuid().toString(QUuid::WithoutBraces)});
    transaction.commit();
}

void SqlCloudEngine::deleteZone(const QString &zone)
{
    Transaction transaction(*m_session, SqlCloudSession::Transaction::Write);
    const auto rows = m_session->exec(QStringLiteral("DELETE FROM zones WHERE name = ? RETURNING {now}"), {zone});
    if (rows.isEmpty())
        throw cloudStoreError(CloudStoreErrorCode::ZoneNotFound, m_missingZoneHint);
    transaction.commit();
    m_serverTime(rows.first().value(0).toLongLong());
}

SqlCloudEngine::ZoneState SqlCloudEngine::zoneState(const QString &zone)
{
    const auto rows =
        m_session->exec(QStringLiteral("SELECT incarnation, counter, {now} FROM zones WHERE name = ?"), {zone});
    if (rows.isEmpty())
        throw cloudStoreError(CloudStoreErrorCode::ZoneNotFound, m_missingZoneHint);
    m_serverTime(rows.first().value(2).toLongLong());
    return {rows.first().value(0).toString(), rows.first().value(1).toLongLong()};
}

CloudRecord SqlCloudEngine::fetchRecord(const CloudRecordID &recordID)
{
    Transaction transaction(*m_session, SqlCloudSession::Transaction::Read);
    const auto zone = zoneState(recordID.zone);
    const auto rows = m_session->exec(recordRows + QStringLiteral("WHERE r.zone = ? AND r.name = ?"),
                                      {CloudStore::loadedAssetLimit, recordID.zone, recordID.name});
    const auto records = recordsOf(recordID.zone, zone.incarnation, rows);
    if (records.isEmpty())
        throw cloudStoreError(CloudStoreErrorCode::UnknownItem);
    transaction.commit();
    return records.first();
}

CloudRecord SqlCloudEngine::saveRecord(CloudRecord record)
{
    const auto &id = record.recordID();
    Transaction transaction(*m_session, SqlCloudSession::Transaction::Write);
    // The zone's row stays locked until the commit: writes to the zone commit in counter order.
    const auto bumped = m_session->exec(
        QStringLiteral("UPDATE zones SET counter = counter + 1 WHERE name = ? RETURNING incarnation, counter, {now}"),
        {id.zone});
    if (bumped.isEmpty())
        throw cloudStoreError(CloudStoreErrorCode::ZoneNotFound, m_missingZoneHint);
    const auto incarnation = bumped.first().value(0).toString();
    const auto seq = bumped.first().value(1).toLongLong();
    const auto now = bumped.first().value(2).toLongLong();
    m_serverTime(now);

    const auto stored =
        m_session->exec(QStringLiteral("SELECT seq FROM records WHERE zone = ? AND name = ?"), {id.zone, id.name});
    const bool isNew = record.changeTag().isEmpty();
    if (isNew && !stored.isEmpty())
        throw cloudStoreError(CloudStoreErrorCode::ServerRecordChanged);
    if (!isNew) {
        if (stored.isEmpty())
            throw cloudStoreError(CloudStoreErrorCode::UnknownItem);
        if (record.changeTag() != tagOf(incarnation, stored.first().value(0).toLongLong()))
            throw cloudStoreError(CloudStoreErrorCode::ServerRecordChanged);
    }

    if (isNew) {
        m_session->exec(QStringLiteral("INSERT INTO records (zone, name, type, seq, modified) VALUES (?, ?, ?, ?, ?)"),
                        {id.zone, id.name, record.recordType(), seq, now});
    } else {
        m_session->exec(QStringLiteral("UPDATE records SET seq = ?, modified = ? WHERE zone = ? AND name = ?"),
                        {seq, now, id.zone, id.name});
    }
    // The stored copy is the fetched one, so only what changed since then needs writing.
    const auto allKeys = record.keys();
    const auto keys = isNew ? QSet<QString>(allKeys.begin(), allKeys.end()) : record.changedKeys();
    for (const auto &key : keys)
        writeField(record, key);
    transaction.commit();
    record.markStored(tagOf(incarnation, seq), fromMilliseconds(now));
    return record;
}

void SqlCloudEngine::writeField(const CloudRecord &record, const QString &key)
{
    const auto &id = record.recordID();
    m_session->exec(QStringLiteral("DELETE FROM fields WHERE zone = ? AND record = ? AND field = ?"),
                    {id.zone, id.name, key});
    const auto value = record.value(key);
    if (!value)
        return;
    FieldKind kind = FieldKind::Text;
    QVariant number(QMetaType::fromType<qint64>());
    QVariant string(QMetaType::fromType<QString>());
    QVariant bytes(QMetaType::fromType<QByteArray>());
    if (const auto *text = std::get_if<QString>(&*value)) {
        string = *text;
    } else if (const auto *date = std::get_if<QDateTime>(&*value)) {
        kind = FieldKind::Date;
        number = date->toMSecsSinceEpoch();
    } else if (const auto *integer = std::get_if<qint64>(&*value)) {
        kind = FieldKind::Integer;
        number = *integer;
    } else {
        kind = FieldKind::Asset;
        auto content = assetBytes(std::get<CloudAsset>(*value));
        // A null array would be stored as no value; an empty asset is zero bytes.
        bytes = content.isNull() ? QByteArray("") : content;
    }
    m_session->exec(QStringLiteral("INSERT INTO fields (zone, record, field, kind, number, string, bytes) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                    {id.zone, id.name, key, qint64(kind), number, string, bytes});
}

CloudZoneChanges SqlCloudEngine::fetchZoneChanges(const QString &zone, const std::optional<CloudChangeToken> &token,
                                                  int limit)
{
    Transaction transaction(*m_session, SqlCloudSession::Transaction::Read);
    const auto state = zoneState(zone);
    qint64 after = 0;
    if (token) {
        const auto parsed = parseTag(token->value);
        if (!parsed || parsed->first != state.incarnation || parsed->second > state.counter)
            throw cloudStoreError(CloudStoreErrorCode::ChangeTokenExpired);
        after = parsed->second;
    }

    // One row more than the limit tells whether more changes wait.
    const qint64 rowLimit = limit > 0 ? qint64(limit) + 1 : std::numeric_limits<qint64>::max();
    const auto candidates =
        m_session->exec(QStringLiteral("SELECT r.seq, (SELECT COALESCE(SUM(length(f.bytes)), 0) FROM fields f "
                                       "WHERE f.zone = r.zone AND f.record = r.name AND length(f.bytes) <= ?) "
                                       "FROM records r WHERE r.zone = ? AND r.seq > ? AND ") +
                            readableSeq + QStringLiteral("ORDER BY r.seq LIMIT ?"),
                        {CloudStore::loadedAssetLimit, zone, after, rowLimit});
    qsizetype taken = 0;
    qint64 batchBytes = 0;
    while (taken < candidates.size() && (limit <= 0 || taken < limit)) {
        const auto bytes = candidates.at(taken).value(1).toLongLong();
        if (taken > 0 && batchBytes + bytes > CloudStore::changeBatchAssetBytes)
            break;
        batchBytes += bytes;
        ++taken;
    }

    CloudZoneChanges changes;
    changes.moreComing = taken < candidates.size();
    qint64 last = after;
    if (taken > 0) {
        last = candidates.at(taken - 1).value(0).toLongLong();
        // Records that share a seq come one after the other, each with its fields together.
        const auto rows =
            m_session->exec(recordRows + QStringLiteral("WHERE r.zone = ? AND r.seq > ? AND r.seq <= ? AND ") +
                                readableSeq + QStringLiteral("ORDER BY r.seq, r.name, f.field"),
                            {CloudStore::loadedAssetLimit, zone, after, last});
        for (const auto &record : recordsOf(zone, state.incarnation, rows))
            changes.modified.append({record.recordID(), record, std::nullopt});
    }
    transaction.commit();
    changes.token = {tagOf(state.incarnation, last)};
    return changes;
}

QList<CloudRecord> SqlCloudEngine::recordsOf(const QString &zone, const QString &incarnation,
                                             const QList<SqlCloudSession::Row> &rows)
{
    QList<CloudRecord> records;
    QList<std::pair<qint64, qint64>> stamps; // seq and modified of each record
    for (const auto &row : rows) {
        const auto name = row.value(0).toString();
        if (records.isEmpty() || records.last().recordID().name != name) {
            records.append(CloudRecord(row.value(1).toString(), {zone, name}));
            stamps.append({row.value(2).toLongLong(), row.value(3).toLongLong()});
        }
        if (row.value(4).isNull())
            continue;
        auto &record = records.last();
        const auto key = row.value(4).toString();
        switch (FieldKind(row.value(5).toLongLong())) {
        case FieldKind::Text:
            record.set(key, row.value(7).toString());
            break;
        case FieldKind::Date:
            record.set(key, fromMilliseconds(row.value(6).toLongLong()));
            break;
        case FieldKind::Integer:
            record.set(key, row.value(6).toLongLong());
            break;
        case FieldKind::Asset: {
            const auto size = row.value(9).toLongLong();
            const auto loaded = row.value(8);
            record.set(key,
                       CloudAsset::fetched(size, loaded.isNull() && size > 0 ? std::nullopt
                                                                             : std::optional(loaded.toByteArray())));
            break;
        }
        }
    }
    for (qsizetype index = 0; index < records.size(); ++index)
        records[index].markStored(tagOf(incarnation, stamps.at(index).first),
                                  fromMilliseconds(stamps.at(index).second));
    return records;
}
