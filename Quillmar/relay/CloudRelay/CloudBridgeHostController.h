#pragma once

#include "CloudRelay/CloudBridgeTransport.h"
#include "CloudRelay/CloudRecord.h"
#include "CloudRelay/CloudStore.h"
#include "CloudRelay/LoopbackHttp.h"
#include "CloudRelay/RelayHostState.h"
#include "Core/Async.h"
#include "Core/QuillmarError.h"
#include "Platform/LoopbackOwnership.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class UserDefaults;

// Boolean user default: whether this computer hosts its bridge through the relay; false when absent.
inline const QString cloudHostEnabledKey = QStringLiteral("icloud-host-enabled");

// The host's own sentences.
namespace CloudHostText {
inline const QString off = QStringLiteral("Relay host is off");
inline const QString connected = QStringLiteral("Relay host connected · keep Quillmar in the tray");
inline const QString connectedHere =
    QStringLiteral("Relay host connected · reaches only this computer until a relay server is set in Settings");
inline const QString accountChanged =
    QStringLiteral("Relay server account changed. Review and enable hosting again for this account.");
inline const QString removed =
    QStringLiteral("This computer’s relay data was removed. Local projects and bridge queues are kept.");
inline const QString anotherCopy =
    QStringLiteral("Another Quillmar copy is already hosting this computer’s bridge through the relay.");
inline const QString bridgeUnavailable = QStringLiteral("The local Quillmar bridge is unavailable.");
inline const QString startBridgeFirst = QStringLiteral("Start this computer’s bridge before enabling its relay host.");
inline const QString invalidDestination = QStringLiteral("Invalid local bridge destination.");
inline const QString connectOnceFirst =
    QStringLiteral("Connect this computer’s relay host once before removing its data.");
inline const QString interrupted =
    QStringLiteral("Delivery was interrupted on the host computer. Check the chat and Queue before trying again.");
inline const QString expired = QStringLiteral("The request expired before the host computer could accept it.");
inline const QString notDelivered = QStringLiteral("The host computer’s bridge did not receive the request: ");
inline const QString unconfirmed = QStringLiteral("The host computer could not confirm delivery: ");
inline const QString checkBeforeRetry = QStringLiteral(" Check the chat and Queue before trying again.");
inline const QString responseTooLarge = QStringLiteral("Response too large; use the direct Tailscale connection.");
inline const QString willRetry = QStringLiteral("Relay delivery will retry: ");
} // namespace CloudHostText

// The relay host of this computer. While hosting is on it runs one loop that checks that the bridge on
// the loopback port answers as our bridge, keeps the host record by which clients find this computer
// (on a 20-second timer of its own), fetches the exchange records that clients put into the host's zone
// and hands them to the request handling, which claims them, forwards them to the bridge and writes the
// replies. One copy of the application per computer hosts at a time (a file lock). Main thread only.
class CloudBridgeHostController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    static constexpr quint16 defaultPort = 19876;
    static constexpr std::chrono::seconds cyclePause{5};
    static constexpr std::chrono::seconds heartbeatInterval{20};
    static constexpr std::chrono::seconds checkTimeout{10};
    static constexpr std::chrono::seconds forwardTimeout{110};
    static constexpr int changesPerFetch = 100;
    static constexpr int handlingsPerCycle = 6;
    static constexpr int sweepsPerCycle = 6;
    static constexpr qint64 retentionSeconds = 86'400;

    struct Options
    {
        CloudBridgeTransport *transport = nullptr; // the shared transport when absent
        Clock *clock = nullptr;                    // the system clock when absent: the loop's pauses
        UserDefaults *preferences = nullptr;       // the standard store when absent
        quint16 port = defaultPort;
        // The bridge's state files (".state/pairing-token", ".state/icloud-relay"); the installed local
        // bridge host's rule when absent.
        std::function<QString(const QString &name)> stateFilePath;
        std::function<LoopbackOwnership(quint16)> portOwner; // loopbackOwnership when absent
    };

    static CloudBridgeHostController &shared();

    explicit CloudBridgeHostController(Options options, QObject *parent = nullptr);
    ~CloudBridgeHostController() override;

    const QString &status() const { return m_status; }
    bool running() const { return m_running; }
    // A hosting run is active or still finishing.
    bool isHosting() const { return bool(m_run); }
    // The local bridge's identity in lower case; empty until a cycle of this process checked the bridge.
    const QString &hostID() const { return m_hostID; }
    bool enabled() const;
    // "<state folder>/icloud-relay": the lock, the receipts and the state of each zone.
    QString relayFolder() const;
    // The state of the current zone as it is kept (pending ids with those being handled).
    RelayHostState hostState() const;

    // Starts a hosting run when hosting is on and none exists; returns at once.
    void startIfEnabled();
    // Stores the flag and starts or stops hosting; never fails.
    QCoro::Task<void> setEnabled(bool on);
    // Turns hosting off, waits for the run to end, then deletes the host's zone and the local receipts.
    QCoro::Task<void> removeRelayData();
    // Completes when the current run (if any) has ended.
    QCoro::Task<void> runEnded() const;

    // One request to this computer's bridge with its pairing token. Returns the reply's bytes, at most one
    // byte more than the relay carries, and its status; throws LocalBridgeUnreached when nothing was sent,
    // or the failure of a request that got no reply.
    QCoro::Task<CloudBridgeReply> localRequest(QString path, QString method, std::optional<QByteArray> body,
                                               std::chrono::milliseconds timeout);

    // Sorts one batch of zone changes and handles up to six waiting records; returns when they are done.
    // Throws the retention sweep's failure.
    QCoro::Task<void> handleChanges(CloudZoneChanges changes);

Q_SIGNALS:
    void statusChanged();
    void runningChanged();
    // A cycle of the host loop ended, completed or failed.
    void cycleEnded();

private:
    struct Run
    {
        QUuid epoch;
        CancellationToken cancel;
        AsyncEvent ended;
    };

    void setStatus(const QString &status);
    void setRunning(bool running);
    CloudBridgeTransport &transport() const;
    Clock &clock() const;
    UserDefaults &preferences() const;
    std::shared_ptr<CloudStore> store() const;
    QString statePath(const QString &name) const;
    bool isStopping(const Run &run) const;
    QString connectedText() const;

    static QCoro::Task<void> hostLoop(QPointer<CloudBridgeHostController> self, std::shared_ptr<Run> run);
    static QCoro::Task<void> heartbeatLoop(QPointer<CloudBridgeHostController> self, std::shared_ptr<Run> run);
    void openLock();
    void releaseLock(const std::shared_ptr<Run> &run);
    void accountChanged();
    void removeLocalData(const QString &zone);
    QCoro::Task<void> cycle(std::shared_ptr<Run> run);
    QCoro::Task<void> checkLocalBridge();
    void useZone(const QString &hostID);
    QCoro::Task<void> saveHeartbeat();
    QCoro::Task<void> writeHeartbeat(QString zone, QUuid epoch);

    // The request handling.
    QCoro::Task<void> sweepRetention(std::shared_ptr<CloudStore> store);
    // Never throws: a failure puts the record back to wait (the retry rule).
    QCoro::Task<void> handle(std::shared_ptr<CloudStore> store, QString name, CancellationToken cancel);
    QCoro::Task<void> decide(std::shared_ptr<CloudStore> store, QString name, CancellationToken cancel);
    QCoro::Task<void> deliver(std::shared_ptr<CloudStore> store, CloudRecord claimed, QString path, QString method,
                              QByteArray input);
    void retry(const QString &name, const std::exception_ptr &failure);
    void notePending(const QString &name);
    QString receiptPath(const QString &name) const;
    void saveState();

    Options m_options;
    QString m_status;
    bool m_running = false;
    std::shared_ptr<Run> m_run;
    QUuid m_epoch;
    int m_lock = -1;
    bool m_observesAccount = false;

    QString m_hostID;
    QDateTime m_lastHeartbeat;
    SharedAttempt<void> m_heartbeat;
    // A heartbeat of the timer that failed since the current cycle began fails that cycle.
    std::exception_ptr m_heartbeatFailure;

    // The current zone's state; m_inFlight are the names taken out of pending and being handled.
    RelayHostState m_state;
    QStringList m_inFlight;
    // What the zone's state file holds after this process's last successful save; unknown when absent.
    std::optional<RelayHostState> m_savedState;
    std::exception_ptr m_stateFailure;

    CancellationToken m_lifetime;
};
