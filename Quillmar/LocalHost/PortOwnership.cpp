#include "LocalHost/PortOwnership.h"

#include <QFile>
#include <QList>
#include <arpa/inet.h>
#include <unistd.h>

namespace {
constexpr int listenState = 0x0A;

// The kernel prints each 32-bit word of an address as a native integer in hexadecimal, so words are
// compared with their network-order values read back natively.
bool isLoopbackReachable4(const QByteArray &address)
{
    bool ok = false;
    const auto word = quint32(address.toULong(&ok, 16));
    return ok && address.size() == 8 && (word == htonl(INADDR_LOOPBACK) || word == htonl(INADDR_ANY));
}

bool isLoopbackReachable6(const QByteArray &address)
{
    if (address.size() != 32)
        return false;
    quint32 words[4];
    for (int index = 0; index < 4; ++index) {
        bool ok = false;
        words[index] = quint32(address.mid(index * 8, 8).toULong(&ok, 16));
        if (!ok)
            return false;
    }
    const bool anyAddress = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
    const bool mappedLoopback =
        words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff) && words[3] == htonl(INADDR_LOOPBACK);
    return anyAddress || mappedLoopback;
}

void scan(const QString &path, bool version6, quint16 port, uint uid, bool &mine, bool &other)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    file.readLine(); // column titles
    while (!file.atEnd()) {
        const auto fields = file.readLine().simplified().split(' ');
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        if (fields.size() < 8)
            continue;
        bool ok = false;
        if (fields.at(3).toInt(&ok, 16) != listenState || !ok)
            continue;
        const auto local = fields.at(1).split(':');
        if (local.size() != 2 || local.at(1).toUInt(&ok, 16) != port || !ok)
            continue;
        if (!(version6 ? isLoopbackReachable6(local.at(0)) : isLoopbackReachable4(local.at(0))))
            continue;
        const auto owner = fields.at(7).toUInt(&ok);
        if (ok && owner == uid)
            mine = true;
        else
            other = true;
    }
}
} // namespace

LoopbackPortOwner loopbackPortOwner(quint16 port, const QString &tcpTable, const QString &tcp6Table, uint uid)
{
    bool mine = false;
    bool other = false;
    scan(tcpTable, false, port, uid, mine, other);
    scan(tcp6Table, true, port, uid, mine, other);
    if (other)
        return LoopbackPortOwner::OtherUser;
    return mine ? LoopbackPortOwner::CurrentUser : LoopbackPortOwner::Nobody;
}

LoopbackPortOwner loopbackPortOwner(quint16 port, const QString &tcpTable, const QString &tcp6Table)
{
    return loopbackPortOwner(port, tcpTable, tcp6Table, ::getuid());
}

bool loopbackPortOwnedByCurrentUser(quint16 port)
{
    return loopbackPortOwner(port) == LoopbackPortOwner::CurrentUser;
}
