#pragma once

#include <QString>
#include <QtGlobal>

// Who holds the listening socket that a connection to 127.0.0.1:<port> would reach. The pairing token
// goes only to a socket of this user: on a shared computer another user's program could otherwise
// sit on the bridge port and collect it.
enum class LoopbackPortOwner
{
    Nobody,
    CurrentUser,
    OtherUser
};

// Reads the kernel's socket tables (the formats of /proc/net/tcp and /proc/net/tcp6). Listeners on
// 127.0.0.1, on 0.0.0.0, on ::ffff:127.0.0.1 and on :: all receive such a connection; one of them that
// belongs to another user is enough to refuse. An unreadable table counts as holding no listener.
LoopbackPortOwner loopbackPortOwner(quint16 port, const QString &tcpTable = QStringLiteral("/proc/net/tcp"),
                                    const QString &tcp6Table = QStringLiteral("/proc/net/tcp6"));
LoopbackPortOwner loopbackPortOwner(quint16 port, const QString &tcpTable, const QString &tcp6Table, uint uid);

bool loopbackPortOwnedByCurrentUser(quint16 port);
