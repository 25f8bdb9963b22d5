#include "LocalHost/PortOwnership.h"

#include "BridgeClient/LoopbackOwnership.h"

#include <unistd.h>

// One reading of the socket tables serves the bridge client and the host: the host reaches its
// bridge at 127.0.0.1.
LoopbackPortOwner loopbackPortOwner(quint16 port, const QString &tcpTable, const QString &tcp6Table, uint uid)
{
    switch (loopbackOwnership(port, QStringLiteral("127.0.0.1"), uid_t(uid), tcpTable, tcp6Table)) {
    case LoopbackOwnership::Ours:
        return LoopbackPortOwner::CurrentUser;
    case LoopbackOwnership::SomeoneElse:
        return LoopbackPortOwner::OtherUser;
    case LoopbackOwnership::NoListener:
        break;
    }
    return LoopbackPortOwner::Nobody;
}

LoopbackPortOwner loopbackPortOwner(quint16 port, const QString &tcpTable, const QString &tcp6Table)
{
    return loopbackPortOwner(port, tcpTable, tcp6Table, ::getuid());
}

bool loopbackPortOwnedByCurrentUser(quint16 port)
{
    return loopbackPortOwner(port) == LoopbackPortOwner::CurrentUser;
}
