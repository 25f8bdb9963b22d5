#include "BridgeClient/NetworkRecovery.h"

#include <QStringList>

namespace {
QCoro::Task<void> recoverAfterSettling(QPointer<NetworkRecovery> self, QPointer<Clock> clock,
                                       std::function<void()> action, CancellationToken token)
{
    co_await requireAlive(clock)->sleep(std::chrono::seconds(1), token);
    if (self && action)
        action();
}
} // namespace

NetworkRecovery::NetworkRecovery(std::unique_ptr<NetworkPathMonitor> monitor, Clock *clock, QObject *parent)
    : QObject(parent), m_monitor(monitor ? std::move(monitor) : std::make_unique<SystemNetworkPathMonitor>()),
      m_clock(clock ? clock : &Clock::system())
{}

NetworkRecovery::~NetworkRecovery()
{
    m_recovery.cancel();
}

QString NetworkRecovery::signature(const NetworkPath &path)
{
    QString status;
    switch (path.status) {
    case NetworkPath::Status::Satisfied:
        status = QStringLiteral("satisfied");
        break;
    case NetworkPath::Status::Unsatisfied:
        status = QStringLiteral("unsatisfied");
        break;
    case NetworkPath::Status::RequiresConnection:
        status = QStringLiteral("requiresConnection");
        break;
    }
    QStringList interfaces;
    for (const auto &interface : path.interfaces)
        interfaces.append(interface.name + QLatin1Char(':') + QString::number(interface.index));
    interfaces.sort();
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    return status + QLatin1Char('-') + flag(path.isExpensive) + QLatin1Char('-') + flag(path.isConstrained) +
           QLatin1Char('-') + interfaces.join(QLatin1Char(','));
}

void NetworkRecovery::start(std::function<void()> action)
{
    if (m_started)
        return;
    m_started = true;
    m_action = std::move(action);
    connect(m_monitor.get(), &NetworkPathMonitor::pathChanged, this, &NetworkRecovery::pathChanged);
    m_monitor->start();
}

void NetworkRecovery::pathChanged(const NetworkPath &path)
{
    const auto current = signature(path);
    if (!m_previous) {
        m_previous = current;
        return;
    }
    if (current == *m_previous)
        return;
    m_previous = current;
    m_recovery.cancel();
    m_recovery = {};
    if (path.status != NetworkPath::Status::Satisfied)
        return;
    QPointer<NetworkRecovery> self(this);
    m_recovery = TaskHandle::start([self, clock = m_clock, action = m_action](CancellationToken token) {
        return recoverAfterSettling(self, clock, action, token);
    });
}
