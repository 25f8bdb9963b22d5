#pragma once

#include "CloudRelay/CloudStore.h"
#include "CloudRelay/SqlCloudSession.h"

#include <functional>
#include <memory>

// The store's operations over SQL, the same for every backend. Tables: zones (name, incarnation,
// counter), records (zone, name, type, seq, modified) and fields (zone, record, key, kind, number,
// text, bytes).
//
// Every write takes the zone's row first and bumps its counter, so writes to one zone commit in
// counter order; a record keeps the counter of its last write (seq), and a reader that has seen every
// seq up to n has seen every change up to n. A change token is the zone's incarnation and such a
// seq; a change tag is the incarnation and the record's seq.
class SqlCloudEngine
{
public:
    // serverTime receives the database's clock from the replies that carry it; missingZoneHint follows
    // the sentence of a zone that does not exist.
    SqlCloudEngine(std::unique_ptr<SqlCloudSession> session, std::function<void(qint64)> serverTime,
                   QString missingZoneHint = {});

    qint64 serverTime();
    QStringList allZones();
    void saveZone(const QString &zone);
    void deleteZone(const QString &zone);
    CloudRecord fetchRecord(const CloudRecordID &recordID);
    CloudRecord saveRecord(CloudRecord record);
    CloudZoneChanges fetchZoneChanges(const QString &zone, const std::optional<CloudChangeToken> &token, int limit);

private:
    struct ZoneState
    {
        QString incarnation;
        qint64 counter = 0;
    };
    ZoneState zoneState(const QString &zone);
    QList<CloudRecord> recordsOf(const QString &zone, const QString &incarnation,
                                 const QList<SqlCloudSession::Row> &rows);
    void writeField(const CloudRecord &record, const QString &key);

    std::unique_ptr<SqlCloudSession> m_session;
    std::function<void(qint64)> m_serverTime;
    QString m_missingZoneHint;
};
