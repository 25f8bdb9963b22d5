#include "Platform/NetworkPathMonitor.h"

#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QTimer>

SystemNetworkPathMonitor::SystemNetworkPathMonitor(QObject *parent) : NetworkPathMonitor(parent) {}

void SystemNetworkPathMonitor::start()
{
    if (m_started)
        return;
    m_started = true;
    if (QNetworkInformation::loadDefaultBackend()) {
        auto *information = QNetworkInformation::instance();
        connect(information, &QNetworkInformation::reachabilityChanged, this, &SystemNetworkPathMonitor::report);
        connect(information, &QNetworkInformation::transportMediumChanged, this, &SystemNetworkPathMonitor::report);
        connect(information, &QNetworkInformation::isMeteredChanged, this, &SystemNetworkPathMonitor::report);
    }
    // Interfaces come and go without a reachability change (a VPN tunnel, say): look again every few seconds.
    auto *timer = new QTimer(this);
    timer->setInterval(5000);
    connect(timer, &QTimer::timeout, this, &SystemNetworkPathMonitor::report);
    timer->start();
    QTimer::singleShot(0, this, &SystemNetworkPathMonitor::report);
}

NetworkPath SystemNetworkPathMonitor::currentPath() const
{
    NetworkPath path;
    for (const auto &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        path.interfaces.append({interface.name(), interface.index()});
    }
    auto *information = QNetworkInformation::instance();
    if (information && information->reachability() != QNetworkInformation::Reachability::Unknown) {
        const auto reachability = information->reachability();
        path.status = reachability == QNetworkInformation::Reachability::Disconnected
                          ? NetworkPath::Status::Unsatisfied
                          : NetworkPath::Status::Satisfied;
        path.isExpensive = information->isMetered();
    } else {
        path.status = path.interfaces.isEmpty() ? NetworkPath::Status::Unsatisfied : NetworkPath::Status::Satisfied;
    }
    return path;
}

void SystemNetworkPathMonitor::report()
{
    Q_EMIT pathChanged(currentPath());
}
