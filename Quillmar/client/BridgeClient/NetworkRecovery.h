#pragma once

#include "Core/Async.h"
#include "Core/Clock.h"
#include "Platform/NetworkPathMonitor.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// Runs a recovery action one second after the network path changes to a different usable path, so
// that connections are rebuilt on the new path. The first report after start only records the path.
class NetworkRecovery : public QObject
{
    Q_OBJECT

public:
    // Takes the monitor (the system's when none is given); waits on the clock (the system's when none).
    explicit NetworkRecovery(std::unique_ptr<NetworkPathMonitor> monitor = nullptr, Clock *clock = nullptr,
                             QObject *parent = nullptr);
    ~NetworkRecovery() override;

    // Once only: later calls do nothing.
    void start(std::function<void()> action);

    // "satisfied-false-false-en0:6,utun4:21": status, expensive, constrained, sorted interfaces.
    static QString signature(const NetworkPath &path);

    NetworkPathMonitor *monitor() const { return m_monitor.get(); }
    bool hasPendingRecovery() const { return !m_recovery.isFinished(); }

private:
    void pathChanged(const NetworkPath &path);

    std::unique_ptr<NetworkPathMonitor> m_monitor;
    QPointer<Clock> m_clock;
    std::optional<QString> m_previous;
    TaskHandle m_recovery;
    bool m_started = false;
    std::function<void()> m_action;
};
