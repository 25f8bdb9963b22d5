#pragma once

// Small helpers shared by the relay's tests.

#include "CloudRelay/CloudBridgeHostController.h"
#include "CloudRelay/CloudBridgeTransport.h"
#include "CloudRelay/CloudRelay.h"
#include "CloudRelay/CloudStore.h"
#include "CloudRelay/PostgresCloudStore.h"
#include "Core/Clock.h"
#include "FakeCloudStore.h"
#include "PostgresFixture.h"
#include "RelayFixture.h"
#include "RunTask.h"
#include "StandInBridge.h"

#include <QTest>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<int>)

// The task's value; a failure ends the test function with the failure's text.
template <typename T> auto valueOf(QCoro::Task<T> task)
{
    auto outcome = runToEnd(std::move(task));
    if (!outcome.value)
        throw std::runtime_error(outcome.error ? outcome.error->localizedDescription().toStdString()
                                               : std::string(outcome.cancelled ? "cancelled" : "did not finish"));
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

// The task's failure; a task that succeeds or never ends gives an error that says so.
template <typename T> QuillmarError errorOf(QCoro::Task<T> task)
{
    auto outcome = runToEnd(std::move(task));
    if (outcome.error)
        return *outcome.error;
    return QuillmarError(QStringLiteral("test"), -1,
                         outcome.value ? QStringLiteral("succeeded") : QStringLiteral("did not finish"));
}

// A host record in the zone, written past the fake's hooks, seen the given seconds ago by the store's clock.
inline void publishHost(FakeCloudStore &store, const QString &zone, std::optional<qint64> enabled = 1,
                        std::optional<int> secondsAgo = 0, const QString &name = QStringLiteral("Studio"))
{
    valueOf(store.backing().saveZone(zone));
    CloudRecord host(cloudHostRecordType, {zone, cloudHostRecordName});
    if (!name.isEmpty())
        host.set(QStringLiteral("name"), name);
    if (secondsAgo)
        host.set(QStringLiteral("lastSeen"), store.now().addSecs(-*secondsAgo));
    if (enabled)
        host.set(QStringLiteral("enabled"), *enabled);
    valueOf(store.backing().saveRecord(host));
}

inline std::pair<QString, int> failure(const QuillmarError &error)
{
    return {error.domain(), error.code()};
}

inline std::pair<QString, int> storeFailure(CloudStoreErrorCode code)
{
    return {cloudStoreErrorDomain, int(code)};
}

// The permission bits of a file or folder.
inline mode_t modeOf(const QString &path)
{
    struct stat status
    {
    };
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

// Saves the record with the bytes as the asset field, as the relay writes assets: from a temporary file.
inline QCoro::Task<void> saveWithAsset(CloudStore *store, CloudRecord record, QString field, QByteArray bytes)
{
    const TemporaryAsset file(bytes);
    record.set(field, CloudAsset::file(file.path()));
    co_await store->saveRecord(record);
}
