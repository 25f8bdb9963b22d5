#pragma once

#include "BridgeClient/RelayRoute.h"
#include "CloudRelay/CloudRecord.h"
#include "CloudRelay/RelayServerSettings.h"
#include "Core/Async.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CloudStore;

// One discovered relay host.
struct CloudBridgeHost
{
    QString id;
    QString name;
    QDateTime lastSeen;

    bool operator==(const CloudBridgeHost &other) const = default;
};

// The transport's monotonic clock and its sleeps; tests put virtual time in their place.
struct RelayTimer
{
    std::function<qint64()> elapsedMilliseconds;
    std::function<QCoro::Task<void>(std::chrono::milliseconds, CancellationToken)> sleep;

    static RelayTimer monotonic();
};

// The relay's access to its record store, and its client side: checks the account, finds hosts,
// saves records by compare-and-swap and carries one bridge request to a host and back through an
// exchange record. Used on the main thread; it keeps no state per request. The shared one is the route
// that clients take.
class CloudBridgeTransport : public QObject, public RelayRoute
{
    Q_OBJECT

public:
    // The store that the relay settings choose, made on first use and again when they change.
    CloudBridgeTransport();
    explicit CloudBridgeTransport(std::shared_ptr<CloudStore> store, RelayTimer timer = RelayTimer::monotonic());
    ~CloudBridgeTransport() override;

    static CloudBridgeTransport &shared();
    // Puts another transport in place of the process-wide one (tests; nothing when given null).
    static void replaceShared(std::unique_ptr<CloudBridgeTransport> transport);

    // The record store (the private database of the relay).
    std::shared_ptr<CloudStore> store();
    // The clock that the transport waits by.
    const RelayTimer &timer() const { return m_timer; }
    // Reads the relay settings again (after the settings screen changed them); a change of store
    // emits accountChanged.
    void reloadSettings();

    // Returns when the store's account is available, else throws the account sentence.
    QCoro::Task<void> requireAccount();
    // Every enabled host, sorted by name as a file manager sorts.
    QCoro::Task<QList<CloudBridgeHost>> hosts();
    // Saves exactly this record by compare-and-swap.
    QCoro::Task<CloudRecord> save(CloudRecord record);

    // Waits at least 30 seconds, whatever the time-out.
    QCoro::Task<CloudBridgeReply> send(QString hostID, QString path, std::optional<QByteArray> body,
                                       double timeoutSeconds) override;
    // send, ending with CancellationError once the token is cancelled (the record is then left as it is).
    QCoro::Task<CloudBridgeReply> exchange(QString hostID, QString path, std::optional<QByteArray> body,
                                           double timeoutSeconds, CancellationToken cancel);

Q_SIGNALS:
    // The relay's account may be another one now: its settings or its store's account changed.
    void accountChanged();

private:
    void useStore(std::shared_ptr<CloudStore> store);
    static QCoro::Task<CloudBridgeReply> awaitReply(std::shared_ptr<CloudStore> store, CloudRecordID recordID,
                                                    double timeoutSeconds, CancellationToken cancel, RelayTimer timer);

    bool m_followsSettings = false;
    RelayServerSettings m_settings;
    std::shared_ptr<CloudStore> m_store;
    RelayTimer m_timer;
};

// The bytes of one asset field of a fetched record: empty without an asset; refused above the size limit.
QByteArray readCloudAsset(const CloudRecord &record, const QString &field);

// Answers an exchange record: the body as its "output" asset, the status code and the new state. Refuses a
// body above the size limit; throws the store's failure.
QCoro::Task<void> writeCloudReply(std::shared_ptr<CloudStore> store, CloudRecord record, QByteArray body, qint64 code,
                                  QString state);
