#include "Platform/NetworkPathMonitor.h"

#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Links and addresses that come and go are announced on a route netlink socket; -1 where it cannot open.
int openRouteAnnouncements()
{
    const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (socket < 0)
        return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}
} // namespace

SystemNetworkPathMonitor::SystemNetworkPathMonitor(QObject *parent) : NetworkPathMonitor(parent) {}

SystemNetworkPathMonitor::~SystemNetworkPathMonitor()
{
    if (m_announcements >= 0)
        ::close(m_announcements);
}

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
    // Interfaces come and go without a reachability change (a VPN tunnel, say). The kernel announces
    // them, so nothing wakes while the network stays as it is; a tunnel coming up sends a burst of
    // announcements, read as one change once they settle.
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(settleInterval);
    connect(m_settle, &QTimer::timeout, this, &SystemNetworkPathMonitor::report);
    m_announcements = openRouteAnnouncements();
    if (m_announcements >= 0) {
        auto *notifier = new QSocketNotifier(m_announcements, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &SystemNetworkPathMonitor::readAnnouncements);
    } else {
        // No netlink here (a confined sandbox): look again every few seconds instead.
        m_settle->setSingleShot(false);
        m_settle->setInterval(lookAgainInterval);
        m_settle->start();
    }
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

void SystemNetworkPathMonitor::readAnnouncements()
{
    // What changed is read from the interfaces afterwards; the messages only say that something did.
    // A bounded drain: what is left wakes the notifier again.
    char buffer[8192];
    for (int reads = 0; reads < 64; ++reads) {
        const auto read = ::recv(m_announcements, buffer, sizeof buffer, MSG_DONTWAIT);
        if (read <= 0 && !(read < 0 && (errno == EINTR || errno == ENOBUFS)))
            break;
    }
    m_settle->start();
}

void SystemNetworkPathMonitor::report()
{
    Q_EMIT pathChanged(currentPath());
}
