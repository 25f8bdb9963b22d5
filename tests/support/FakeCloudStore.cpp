#include "FakeCloudStore.h"

#include "CloudRelay/SqliteCloudStore.h"

#include <atomic>

struct FakeCloudStore::Clock
{
    std::atomic<qint64> now{QDateTime::currentMSecsSinceEpoch()};
    std::atomic<qint64> elapsed{0};
};

FakeCloudStore::FakeCloudStore()
    : m_clock(std::make_shared<Clock>()),
      m_backing(std::make_unique<SqliteCloudStore>(m_folder.filePath(QStringLiteral("relay.sqlite")),
                                                   [clock = m_clock] { return clock->now.load(); }))
{}

FakeCloudStore::~FakeCloudStore() = default;

QDateTime FakeCloudStore::now() const
{
    return QDateTime::fromMSecsSinceEpoch(m_clock->now.load(), Qt::UTC);
}

void FakeCloudStore::setNow(const QDateTime &now)
{
    m_clock->now = now.toMSecsSinceEpoch();
}

void FakeCloudStore::advance(std::chrono::milliseconds duration)
{
    m_clock->now += duration.count();
    m_clock->elapsed += duration.count();
}

qint64 FakeCloudStore::elapsedMilliseconds() const
{
    return m_clock->elapsed.load();
}

RelayTimer FakeCloudStore::timer()
{
    auto clock = m_clock;
    return {[clock] { return clock->elapsed.load(); },
            [clock](std::chrono::milliseconds duration, CancellationToken cancel) -> QCoro::Task<void> {
                clock->now += duration.count();
                clock->elapsed += duration.count();
                co_await sleepFor(std::chrono::milliseconds(0), cancel);
            }};
}

void FakeCloudStore::failNext(Operation operation, const QuillmarError &error)
{
    m_failures[operation].append(error);
}

void FakeCloudStore::failNext(Operation operation, CloudStoreErrorCode code)
{
    failNext(operation, cloudStoreError(code));
}

void FakeCloudStore::failInChanges(const CloudRecordID &recordID, const QuillmarError &error)
{
    m_changeFailures.append({recordID, error});
}

void FakeCloudStore::competeBeforeNextSave(const CloudRecordID &recordID, std::function<void(CloudRecord &)> change)
{
    m_competitors.append({recordID, std::move(change)});
}

CloudStore &FakeCloudStore::backing()
{
    return *m_backing;
}

void FakeCloudStore::enter(Operation operation)
{
    ++m_calls[operation];
    auto &failures = m_failures[operation];
    if (!failures.isEmpty())
        throw failures.takeFirst();
}

QCoro::Task<CloudAccountStatus> FakeCloudStore::accountStatus()
{
    enter(Operation::AccountStatus);
    co_return m_accountStatus;
}

QCoro::Task<QStringList> FakeCloudStore::allZones()
{
    enter(Operation::AllZones);
    co_return co_await m_backing->allZones();
}

QCoro::Task<void> FakeCloudStore::saveZone(QString zone)
{
    enter(Operation::SaveZone);
    co_await m_backing->saveZone(zone);
}

QCoro::Task<void> FakeCloudStore::deleteZone(QString zone)
{
    enter(Operation::DeleteZone);
    co_await m_backing->deleteZone(zone);
}

QCoro::Task<CloudRecord> FakeCloudStore::fetchRecord(CloudRecordID recordID)
{
    enter(Operation::FetchRecord);
    if (beforeFetch)
        co_await beforeFetch(recordID);
    co_return co_await m_backing->fetchRecord(recordID);
}

QCoro::Task<CloudRecord> FakeCloudStore::saveRecord(CloudRecord record)
{
    enter(Operation::SaveRecord);
    const auto competitor = std::find_if(m_competitors.begin(), m_competitors.end(),
                                         [&record](const auto &entry) { return entry.first == record.recordID(); });
    if (competitor != m_competitors.end()) {
        const auto change = competitor->second;
        m_competitors.erase(competitor);
        auto theirs = co_await m_backing->fetchRecord(record.recordID());
        change(theirs);
        co_await m_backing->saveRecord(theirs);
    }
    co_return co_await m_backing->saveRecord(std::move(record));
}

QCoro::Task<CloudZoneChanges> FakeCloudStore::fetchZoneChanges(QString zone, std::optional<CloudChangeToken> token,
                                                               int limit)
{
    enter(Operation::FetchZoneChanges);
    if (beforeChanges)
        co_await beforeChanges(zone);
    auto changes = co_await m_backing->fetchZoneChanges(zone, token, limit);
    QList<CloudRecordResult> kept;
    for (auto &result : changes.modified) {
        if (result.record && hiddenFromChanges && hiddenFromChanges(*result.record))
            continue;
        for (const auto &[recordID, error] : m_changeFailures) {
            if (recordID == result.recordID) {
                result.record.reset();
                result.error = error;
            }
        }
        kept.append(result);
    }
    changes.modified = kept;
    co_return changes;
}
