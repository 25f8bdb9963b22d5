#include "Platform/LoopbackOwnership.h"

#include <QByteArray>
#include <QFile>
#include <cstring>
#include <unistd.h>

namespace {
constexpr int listenState = 0x0A;

// The tables print each 32-bit word of an address as the kernel holds it in memory, formatted as a
// native integer; copying the parsed word back into memory restores the address bytes in network order.
bool addressBytes(const QByteArray &hex, QByteArray &bytes)
{
    if (hex.isEmpty() || hex.size() % 8 != 0)
        return false;
    for (qsizetype at = 0; at < hex.size(); at += 8) {
        bool ok = false;
        const quint32 word = hex.mid(at, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        char memory[4];
        std::memcpy(memory, &word, sizeof memory);
        bytes.append(memory, sizeof memory);
    }
    return true;
}

bool reachesIPv4Loopback(const QByteArray &bytes)
{
    return bytes == QByteArray("\x7f\0\0\x01", 4) || bytes == QByteArray(4, '\0');
}

bool reaches(const QByteArray &bytes, bool nameIncludesIPv6)
{
    if (bytes.size() == 4)
        return reachesIPv4Loopback(bytes);
    if (bytes.size() != 16)
        return false;
    if (bytes == QByteArray(16, '\0'))
        return true;
    const QByteArray mappedPrefix = QByteArray(10, '\0') + QByteArray(2, char(0xff));
    if (bytes.startsWith(mappedPrefix))
        return reachesIPv4Loopback(bytes.mid(12));
    QByteArray ipv6Loopback(16, '\0');
    ipv6Loopback[15] = 1;
    return nameIncludesIPv6 && bytes == ipv6Loopback;
}

void scan(const QString &path, quint16 port, bool nameIncludesIPv6, uid_t user, bool &ours, bool &theirs)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    file.readLine(); // column titles
    while (!file.atEnd()) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        const auto fields = file.readLine().simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool ok = false;
        if (fields[3].toInt(&ok, 16) != listenState || !ok)
            continue;
        const auto local = fields[1].split(':');
        if (local.size() != 2 || local[1].toUInt(&ok, 16) != port || !ok)
            continue;
        QByteArray address;
        if (!addressBytes(local[0], address) || !reaches(address, nameIncludesIPv6))
            continue;
        const auto owner = fields[7].toUInt(&ok);
        if (ok && uid_t(owner) == user)
            ours = true;
        else
            theirs = true;
    }
}
} // namespace

LoopbackOwnership loopbackOwnership(quint16 port, const QString &host, uid_t user, const QString &tcpTable,
                                    const QString &tcp6Table)
{
    const bool nameIncludesIPv6 = host == QLatin1String("localhost");
    bool ours = false;
    bool theirs = false;
    scan(tcpTable, port, nameIncludesIPv6, user, ours, theirs);
    scan(tcp6Table, port, nameIncludesIPv6, user, ours, theirs);
    if (theirs)
        return LoopbackOwnership::SomeoneElse;
    return ours ? LoopbackOwnership::Ours : LoopbackOwnership::NoListener;
}

LoopbackOwnership loopbackOwnership(quint16 port)
{
    return loopbackOwnership(port, QStringLiteral("127.0.0.1"), ::getuid());
}
