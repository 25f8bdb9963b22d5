#include "CloudRelay/SqlCloudStore.h"

SqlCloudStore::SqlCloudStore(const QString &threadName, SessionFactory open, QString missingZoneHint)
    : m_open(std::move(open)), m_missingZoneHint(std::move(missingZoneHint)), m_worker(threadName)
{}

SqlCloudStore::~SqlCloudStore()
{
    // The session belongs to the worker thread, so it closes there, after every call already made.
    m_worker.post([this] { m_engine.reset(); });
}

SqlCloudEngine &SqlCloudStore::engine()
{
    if (!m_engine)
        m_engine = std::make_unique<SqlCloudEngine>(
            m_open(), [this](qint64 time) { noteServerTime(time); }, m_missingZoneHint);
    return *m_engine;
}

// These hand the worker's task back as it is: GCC 12 frees a lambda's captures twice when the lambda is
// made in the same expression as a co_await.
QCoro::Task<QStringList> SqlCloudStore::allZones()
{
    return withEngine([](SqlCloudEngine &engine) { return engine.allZones(); });
}

QCoro::Task<void> SqlCloudStore::saveZone(QString zone)
{
    return withEngine([zone](SqlCloudEngine &engine) { engine.saveZone(zone); });
}

QCoro::Task<void> SqlCloudStore::deleteZone(QString zone)
{
    return withEngine([zone](SqlCloudEngine &engine) { engine.deleteZone(zone); });
}

QCoro::Task<CloudRecord> SqlCloudStore::fetchRecord(CloudRecordID recordID)
{
    return withEngine([recordID](SqlCloudEngine &engine) { return engine.fetchRecord(recordID); });
}

QCoro::Task<CloudRecord> SqlCloudStore::saveRecord(CloudRecord record)
{
    return withEngine(
        [record = std::move(record)](SqlCloudEngine &engine) mutable { return engine.saveRecord(std::move(record)); });
}

QCoro::Task<CloudZoneChanges> SqlCloudStore::fetchZoneChanges(QString zone, std::optional<CloudChangeToken> token,
                                                              int limit)
{
    return withEngine(
        [zone, token, limit](SqlCloudEngine &engine) { return engine.fetchZoneChanges(zone, token, limit); });
}
