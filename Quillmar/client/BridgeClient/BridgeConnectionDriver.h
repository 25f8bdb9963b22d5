#pragma once

#include "Core/Async.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <exception>
#include <functional>
#include <memory>

// Back-off before the n-th announced reconnect: 2, 4, 8, 16, then 30 seconds.
double reconnectDelay(int attempt);

// Keeps one client's connection alive: a handshake attempt when the connection is wanted, then a
// loop of event polls; one silent reconnect after a failed poll, then announced reconnects with
// back-off. It knows nothing of HTTP: the owner gives it the operations.
class BridgeConnectionDriver : public QObject
{
    Q_OBJECT

public:
    struct State
    {
        enum class Kind
        {
            Reconnecting,
            Disconnected,
            Connecting,
            Connected
        };
        Kind kind = Kind::Disconnected;
        QString text; // the failure's sentence, for Reconnecting only

        static State reconnecting(QString text) { return {Kind::Reconnecting, std::move(text)}; }
        static State disconnected() { return {Kind::Disconnected, {}}; }
        static State connecting() { return {Kind::Connecting, {}}; }
        static State connected() { return {Kind::Connected, {}}; }
        bool operator==(const State &) const = default;
    };

    using Handshake = std::function<QCoro::Task<void>(CancellationToken)>;
    // `resync` asks for a full snapshot. One poll, applied before it returns.
    using Poll = std::function<QCoro::Task<void>(bool resync, CancellationToken)>;
    using Changed = std::function<void(const State &)>;
    // Seconds to wait before the n-th announced reconnect.
    using Delay = std::function<double(int attempt)>;

    BridgeConnectionDriver(Handshake handshake, Poll poll, Changed changed, Delay delay, QObject *parent = nullptr);
    ~BridgeConnectionDriver() override;

    // Wants the connection, runs or joins an announced attempt and makes sure the loop runs. Throws
    // the attempt's failure after the loop has started, so the driver keeps retrying on its own.
    QCoro::Task<void> start();
    // Ends the current wanting period: the attempt and the loop are cancelled and forgotten.
    // false is a full stop; true prepares an immediate start().
    void stop(bool wanted);
    // One attempt, shared with every caller that asks while it runs. `waiter` is the caller's own
    // cancellation: a cancelled caller reports nothing.
    QCoro::Task<void> connect(QUuid generation, bool announce, CancellationToken waiter = {});
    void startLoop(QUuid generation);

    bool isWanted() const { return m_wanted; }
    bool isHealthy() const { return m_healthy; }
    bool hasAttempt() const { return bool(m_attempt); }
    bool hasLoop() const { return m_loop.isValid(); }
    QUuid generation() const { return m_generation; }

private:
    struct Attempt
    {
        CancellationToken token;
        AsyncEvent done;
        std::exception_ptr error;
    };

    static QCoro::Task<void> runAttempt(QPointer<BridgeConnectionDriver> self, QUuid generation,
                                        std::shared_ptr<Attempt> attempt);
    static QCoro::Task<void> runLoop(QPointer<BridgeConnectionDriver> self, QUuid generation, CancellationToken token);
    bool isCurrent(QUuid generation) const { return m_wanted && m_generation == generation; }
    void report(const State &state);

    const Handshake m_handshake;
    const Poll m_poll;
    const Changed m_changed;
    const Delay m_delay;
    QUuid m_generation = QUuid::createUuid();
    QUuid m_attemptID = QUuid::createUuid();
    std::shared_ptr<Attempt> m_attempt;
    TaskHandle m_loop;
    bool m_healthy = false;
    bool m_wanted = false;
};
