#include "BridgeClient/LoopbackOwnership.h"

#include <QFile>
#include <cstring>

namespace {
const QLatin1String listenState("0A");

// The tables print each 32-bit word of an address as the kernel holds it in memory, formatted as a
// native integer; copying the parsed word back into memory restores the address bytes in network order.
bool appendAddressWords(QStringView hex, QByteArray &bytes)
{
    if (hex.size() % 8 != 0)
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

// Any 127/8 address and the wildcard accept loopback connections.
bool isLoopbackOrWildcardV4(const QByteArray &bytes)
{
    return bytes == QByteArray(4, '\0') || quint8(bytes[0]) == 127;
}

bool isLoopbackOrWildcardV6(const QByteArray &bytes)
{
    QByteArray loopback(16, '\0');
    loopback[15] = 1;
    if (bytes == QByteArray(16, '\0') || bytes == loopback)
        return true;
    const QByteArray mappedPrefix = QByteArray(10, '\0') + QByteArray(2, char(0xff));
    return bytes.startsWith(mappedPrefix) && isLoopbackOrWildcardV4(bytes.mid(12));
}

void readTable(const QString &path, quint16 port, bool v6, QList<LoopbackListener> &found)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    file.readLine(); // column titles
    while (!file.atEnd()) {
        const auto line = QString::fromLatin1(file.readLine());
        const auto fields = QStringView(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        if (fields.size() < 8 || fields[3] != listenState)
            continue;
        const auto local = fields[1];
        const auto colon = local.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        bool ok = false;
        if (local.mid(colon + 1).toUInt(&ok, 16) != port || !ok)
            continue;
        QByteArray address;
        if (!appendAddressWords(local.left(colon), address) || address.size() != (v6 ? 16 : 4))
            continue;
        if (!(v6 ? isLoopbackOrWildcardV6(address) : isLoopbackOrWildcardV4(address)))
            continue;
        const auto owner = fields[7].toUInt(&ok);
        if (ok)
            found.append(LoopbackListener{uid_t(owner)});
    }
}
} // namespace

QList<LoopbackListener> loopbackListeners(quint16 port, const QString &tablesRoot)
{
    QList<LoopbackListener> found;
    readTable(tablesRoot + QStringLiteral("/tcp"), port, false, found);
    readTable(tablesRoot + QStringLiteral("/tcp6"), port, true, found);
    return found;
}

LoopbackOwnership loopbackOwnership(quint16 port, uid_t user, const QString &tablesRoot)
{
    const auto listeners = loopbackListeners(port, tablesRoot);
    if (listeners.isEmpty())
        return LoopbackOwnership::NoListener;
    for (const auto &listener : listeners) {
        if (listener.owner != user)
            return LoopbackOwnership::SomeoneElse;
    }
    return LoopbackOwnership::Ours;
}
