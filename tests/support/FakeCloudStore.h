#pragma once

#include "CloudRelay/CloudBridgeTransport.h"
#include "CloudRelay/CloudStore.h"

#include <QMap>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>

class SqliteCloudStore;

// A record store for relay tests: the real embedded store in a temporary folder underneath, on a
// clock that moves only when told, with failures and competing writes injected on request.
class FakeCloudStore : public CloudStore
{
    Q_OBJECT

public:
    enum class Operation
    {
        AccountStatus,
        AllZones,
        SaveZone,
        DeleteZone,
        FetchRecord,
        SaveRecord,
        FetchZoneChanges
    };

    FakeCloudStore();
    ~FakeCloudStore() override;

    QString accountDescription() const override { return QStringLiteral("fake relay store"); }
    bool reachesOtherComputers() const override { return false; }

    // The store's clock; it starts at the real time and then stands still unless moved.
    QDateTime now() const override;
    void setNow(const QDateTime &now);
    void advance(std::chrono::milliseconds duration);
    // A transport timer on the same clock: each sleep moves time on at once and lets the event loop turn.
    RelayTimer timer();
    qint64 elapsedMilliseconds() const;

    void setAccountStatus(CloudAccountStatus status) { m_accountStatus = status; }
    // The next call of the operation fails with the error (one per call, in order).
    void failNext(Operation operation, const QuillmarError &error);
    void failNext(Operation operation, CloudStoreErrorCode code);
    // Change batches carry this failure in place of the record.
    void failInChanges(const CloudRecordID &recordID, const QuillmarError &error);
    // Before the next save of the record, someone else saves it with the change applied, so that save
    // loses its compare-and-swap.
    void competeBeforeNextSave(const CloudRecordID &recordID, std::function<void(CloudRecord &)> change);
    void emitAccountChanged() { Q_EMIT accountChanged(); }

    // Awaited before the operation reaches the store underneath: a test plays the other side here.
    std::function<QCoro::Task<void>(const CloudRecordID &)> beforeFetch;
    std::function<QCoro::Task<void>(const QString &zone)> beforeChanges;
    // Records that change batches leave out while it answers true.
    std::function<bool(const CloudRecord &)> hiddenFromChanges;

    // The store underneath, for a test's own writes that skip hooks and injections.
    CloudStore &backing();
    int calls(Operation operation) const { return m_calls.value(operation); }

    QCoro::Task<CloudAccountStatus> accountStatus() override;
    QCoro::Task<QStringList> allZones() override;
    QCoro::Task<void> saveZone(QString zone) override;
    QCoro::Task<void> deleteZone(QString zone) override;
    QCoro::Task<CloudRecord> fetchRecord(CloudRecordID recordID) override;
    QCoro::Task<CloudRecord> saveRecord(CloudRecord record) override;
    QCoro::Task<CloudZoneChanges> fetchZoneChanges(QString zone, std::optional<CloudChangeToken> token,
                                                   int limit) override;

private:
    struct Clock;
    // Counts the call and throws the failure injected for it, if any.
    void enter(Operation operation);

    std::shared_ptr<Clock> m_clock;
    QTemporaryDir m_folder;
    std::unique_ptr<SqliteCloudStore> m_backing;
    CloudAccountStatus m_accountStatus = CloudAccountStatus::Available;
    QMap<Operation, QList<QuillmarError>> m_failures;
    QMap<Operation, int> m_calls;
    QList<std::pair<CloudRecordID, QuillmarError>> m_changeFailures;
    QList<std::pair<CloudRecordID, std::function<void(CloudRecord &)>>> m_competitors;
};
