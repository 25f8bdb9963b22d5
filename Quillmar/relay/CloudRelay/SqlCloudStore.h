#pragma once

#include "CloudRelay/CloudStore.h"
#include "CloudRelay/CloudStoreWorker.h"
#include "CloudRelay/SqlCloudEngine.h"

#include <functional>
#include <memory>

// A store over a SQL database: the engine and its blocking session live on the store's own worker
// thread, and every operation is awaited from the main thread.
class SqlCloudStore : public CloudStore
{
    Q_OBJECT

public:
    ~SqlCloudStore() override;

    QCoro::Task<QStringList> allZones() override;
    QCoro::Task<void> saveZone(QString zone) override;
    QCoro::Task<void> deleteZone(QString zone) override;
    QCoro::Task<CloudRecord> fetchRecord(CloudRecordID recordID) override;
    QCoro::Task<CloudRecord> saveRecord(CloudRecord record) override;
    QCoro::Task<CloudZoneChanges> fetchZoneChanges(QString zone, std::optional<CloudChangeToken> token,
                                                   int limit) override;

protected:
    // Opens the session on the worker thread, at the first operation (and again after a failed open).
    using SessionFactory = std::function<std::unique_ptr<SqlCloudSession>()>;
    SqlCloudStore(const QString &threadName, SessionFactory open, QString missingZoneHint = {});

    // Runs the call with the engine on the worker thread.
    template <typename Call> auto withEngine(Call call)
    {
        return m_worker.run([this, call = std::move(call)]() mutable { return call(engine()); });
    }

private:
    SqlCloudEngine &engine();

    SessionFactory m_open;
    QString m_missingZoneHint;
    std::unique_ptr<SqlCloudEngine> m_engine; // touched only on the worker thread
    CloudStoreWorker m_worker;                // last: it ends its thread before the members above go
};
