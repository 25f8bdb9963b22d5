#pragma once

// Whether the program listening on a loopback port belongs to this user. Any local user can bind a
// free port, so a secret meant for our own bridge goes to a loopback port only when every socket
// that could take the connection is ours.

#include <QString>
#include <sys/types.h>

enum class LoopbackOwnership
{
    Ours,
    NoListener,
    SomeoneElse
};

// The listeners that a connection to `host` ("127.0.0.1" or "localhost") on the port can reach, read
// from the kernel's socket tables: 127.0.0.1, its IPv4-mapped form and the wildcards; for "localhost"
// also ::1. Ours only when there is at least one and every one belongs to `user`. An unreadable table
// holds no listener.
LoopbackOwnership loopbackOwnership(quint16 port, const QString &host, uid_t user,
                                    const QString &tcpTable = QStringLiteral("/proc/net/tcp"),
                                    const QString &tcp6Table = QStringLiteral("/proc/net/tcp6"));

// Who holds 127.0.0.1:<port> for this process's user.
LoopbackOwnership loopbackOwnership(quint16 port);
