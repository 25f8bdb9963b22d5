#include "ChangeSpy.h"

#include "Approvals/ApprovalsState.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "DesktopControl/DesktopState.h"
#include "Projects/ProjectsState.h"
#include "Queue/QueueState.h"
#include "Usage/UsageState.h"

#include <QMetaMethod>

ChangeSpy::ChangeSpy(const QList<QObject *> &objects)
{
    for (auto *object : objects) {
        const auto *meta = object->metaObject();
        for (int index = meta->methodOffset(); index < meta->methodCount(); ++index) {
            const auto method = meta->method(index);
            if (method.methodType() == QMetaMethod::Signal && method.name().endsWith("Changed"))
                m_spies.push_back(std::make_unique<QSignalSpy>(object, method));
        }
    }
}

ChangeSpy::ChangeSpy(Remote &remote)
    : ChangeSpy(QList<QObject *>{&remote, &remote.chats(), &remote.queue(), &remote.approvals(), &remote.projects(),
                                 &remote.usage(), &remote.desktop()})
{}

qsizetype ChangeSpy::count() const
{
    qsizetype total = 0;
    for (const auto &spy : m_spies)
        total += spy->count();
    return total;
}

QStringList ChangeSpy::fired() const
{
    QStringList names;
    for (const auto &spy : m_spies) {
        if (!spy->isEmpty())
            names.append(QString::fromLatin1(spy->signal()));
    }
    return names;
}
