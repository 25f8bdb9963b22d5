#include "BridgeClient/Remote.h"

#include "BridgeClient/BridgeSession.h"
#include "BridgeClient/Keychain.h"
#include "Platform/UserDefaults.h"

namespace {
const QString defaultEndpoint = QStringLiteral("http://127.0.0.1:19876");
}

Remote::Remote(const QString &profileID, QObject *parent) : Remote(profileID, false, parent) {}

Remote::Remote(const QString &profileID, bool local, QObject *parent) : QObject(parent), m_profileID(profileID)
{
    m_session = new BridgeSession(120, this);
    m_eventSession = new BridgeSession(120, this);
    m_downloadSession = new BridgeSession(900, this);
    restoreConnectionState();
    restoreState(local);
}

Remote::~Remote()
{
    if (m_chatActivitySaveScheduled)
        saveChatActivity();
    m_queuePump.cancel();
    m_postSendConnection.cancel();
    m_projectQueues.cancelAll();
    if (m_connectionDriver)
        m_connectionDriver->stop(false);
    m_libraryLoader.cancel();
    m_projectRefreshTask.cancel();
    // Requests still in flight end now, while their replies exist, so that no waiter is left hanging.
    for (auto *session : {m_session, m_eventSession, m_downloadSession}) {
        if (auto *bridgeSession = qobject_cast<BridgeSession *>(session))
            bridgeSession->invalidateAndCancel();
    }
}

void Remote::restoreConnectionState()
{
    m_endpoint = UserDefaults::standard().string(QStringLiteral("endpoint")).value_or(defaultEndpoint);
    m_token = readKeychainItem(QStringLiteral("pairing"));
}

void Remote::setToken(const QString &token)
{
    update(m_token, token, &Remote::tokenChanged);
}

void Remote::setConnectionMessage(const QString &message)
{
    update(m_connectionMessage, message, &Remote::connectionMessageChanged);
}

void Remote::setBridgeBuild(const QString &build)
{
    update(m_bridgeBuild, build, &Remote::bridgeBuildChanged);
}

void Remote::setError(const QString &error)
{
    update(m_error, error, &Remote::errorChanged);
}

void Remote::setHostRunning(bool running)
{
    update(m_hostRunning, running, &Remote::hostRunningChanged);
}

void Remote::setPairingCode(const QString &code)
{
    update(m_pairingCode, code, &Remote::pairingCodeChanged);
}

void Remote::setPairingExpires(const QDateTime &expires)
{
    update(m_pairingExpires, expires, &Remote::pairingExpiresChanged);
}

void Remote::setPending(const QList<QJsonObject> &pending)
{
    update(m_pending, pending, &Remote::pendingChanged);
}

void Remote::setOutgoingProjectRequests(const QList<QJsonObject> &requests)
{
    update(m_outgoingProjectRequests, requests, &Remote::outgoingProjectRequestsChanged);
}
