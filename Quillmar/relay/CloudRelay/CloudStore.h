#pragma once

// The relay's record store, the Linux form of a private cloud database: zones of typed records,
// compare-and-swap saves and a change feed per zone. Every operation is a coroutine on the main
// thread; backends that block do their work on a thread of their own.

#include "CloudRelay/CloudRecord.h"
#include "Core/QuillmarError.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <optional>

enum class CloudAccountStatus
{
    CouldNotDetermine,
    Available,
    Restricted,
    NoAccount,
    TemporarilyUnavailable
};

// Failures of the store itself carry these codes, the numbers the relay's rules are written with.
inline const QString cloudStoreErrorDomain = QStringLiteral("Quillmar relay store");
enum class CloudStoreErrorCode
{
    UnknownItem = 11,
    ServerRecordChanged = 14,
    ChangeTokenExpired = 21,
    ZoneNotFound = 26,
};
// The code's sentence, followed by the addendum when one is given.
QuillmarError cloudStoreError(CloudStoreErrorCode code, const QString &addendum = {});
bool isCloudStoreError(const std::exception &error, CloudStoreErrorCode code);

// Where a zone's change feed continues. Opaque to callers.
struct CloudChangeToken
{
    QString value;

    bool operator==(const CloudChangeToken &other) const = default;
};

// One entry of a change batch: the record as it is now, or the failure to read it.
struct CloudRecordResult
{
    CloudRecordID recordID;
    std::optional<CloudRecord> record;
    std::optional<QuillmarError> error;
};

struct CloudZoneChanges
{
    // Changed records in the order they were last written; each record once, as it is now.
    QList<CloudRecordResult> modified;
    CloudChangeToken token;
    bool moreComing = false;
};

class CloudStore : public QObject
{
    Q_OBJECT

public:
    // Assets up to this size come back with their bytes; larger ones carry only their size.
    static constexpr qint64 loadedAssetLimit = 25'165'824;
    // A change batch stops early once the bytes of its assets pass this, so that it fits in memory.
    static constexpr qint64 changeBatchAssetBytes = 64 * 1024 * 1024;

    ~CloudStore() override;

    // What the self-test proves the relay with, as the PASS line names it.
    virtual QString accountDescription() const = 0;
    // Whether other computers can reach this store (the embedded store serves this user's processes only).
    virtual bool reachesOtherComputers() const = 0;

    virtual QCoro::Task<CloudAccountStatus> accountStatus() = 0;
    virtual QCoro::Task<QStringList> allZones() = 0;
    // Creates the zone when it is missing.
    virtual QCoro::Task<void> saveZone(QString zone) = 0;
    // Deletes the zone with all its records; a missing zone fails with ZoneNotFound.
    virtual QCoro::Task<void> deleteZone(QString zone) = 0;
    virtual QCoro::Task<CloudRecord> fetchRecord(CloudRecordID recordID) = 0;
    // Saves only while the stored record is the one fetched, or, for a new record, while its name is
    // free (else ServerRecordChanged); a fetched record that is gone fails with UnknownItem.
    virtual QCoro::Task<CloudRecord> saveRecord(CloudRecord record) = 0;
    // The records changed after the token (from the zone's start without one), at most limit of them
    // (no limit when 0). A token of another incarnation of the zone fails with ChangeTokenExpired.
    virtual QCoro::Task<CloudZoneChanges> fetchZoneChanges(QString zone, std::optional<CloudChangeToken> token,
                                                           int limit) = 0;

    // The store's clock: the server's time as its latest reply showed it, moved on by the local clock.
    virtual QDateTime now() const;

Q_SIGNALS:
    void accountChanged();

protected:
    // Called from any thread with the server's time of a reply that has just arrived.
    void noteServerTime(qint64 serverMilliseconds);

private:
    std::atomic<qint64> m_clockOffset{0};
};
