#pragma once

// Whether a loopback port is served by this user. Any local user can bind a free port, so a secret
// meant for our own bridge goes to a loopback port only when the listening socket is ours.

#include <QList>
#include <QString>
#include <sys/types.h>

struct LoopbackListener
{
    uid_t owner = 0;
};

// The listening TCP sockets (IPv4 and IPv6) bound to the port on a loopback or wildcard address,
// read from the kernel's socket tables. `tablesRoot` replaces "/proc/net" in tests.
QList<LoopbackListener> loopbackListeners(quint16 port, const QString &tablesRoot = QStringLiteral("/proc/net"));

enum class LoopbackOwnership
{
    Ours,
    NoListener,
    SomeoneElse
};

// Ours only when at least one socket listens on the port and every one of them belongs to `user`.
LoopbackOwnership loopbackOwnership(quint16 port, uid_t user, const QString &tablesRoot = QStringLiteral("/proc/net"));
