#include "BridgeClient/Remote.h"

Remote::Remote(const QString &profileID, QObject *parent) : Remote(profileID, false, parent) {}

Remote::Remote(const QString &profileID, bool local, QObject *parent) : QObject(parent), m_profileID(profileID)
{
    restoreState(local);
}

Remote::~Remote()
{
    if (m_chatActivitySaveScheduled)
        saveChatActivity();
    m_queuePump.cancel();
    m_postSendConnection.cancel();
    m_projectQueues.cancelAll();
    m_libraryLoader.cancel();
}
