#pragma once

#include "Core/Async.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class BridgeConnectionDriver;

// The client of one bridge profile: the only way any screen reaches a bridge. One per profile,
// created by the fleet and kept for its life. All state lives on the main thread.
class Remote : public QObject
{
    Q_OBJECT

    // ---- Identity ----
    Q_PROPERTY(QString bridgeID READ bridgeID NOTIFY bridgeIDChanged)

    // ---- Connection ----
    Q_PROPERTY(QString endpoint READ endpoint NOTIFY endpointChanged)
    Q_PROPERTY(QString token READ token NOTIFY tokenChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(bool connectionWorking READ connectionWorking NOTIFY connectionWorkingChanged)
    Q_PROPERTY(QString connectionMessage READ connectionMessage NOTIFY connectionMessageChanged)
    Q_PROPERTY(QString bridgeBuild READ bridgeBuild NOTIFY bridgeBuildChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool hostRunning READ hostRunning NOTIFY hostRunningChanged)

    // ---- State: settings, projects, chats, queue, approvals, limits, desktop ----

public:
    explicit Remote(const QString &profileID, QObject *parent = nullptr);
    ~Remote() override;

    const QString &profileID() const { return m_profileID; }

    // Hooks the fleet sets (duplicate-identity guard, project references).
    std::function<void(const QString &bridgeID)> validateBridgeIdentity;
    std::function<QCoro::Task<void>(const QString &threadID, const QString &text)> prepareProjectReferences;

    const QString &bridgeID() const { return m_bridgeID; }

    // ---- Connection ----
    const QString &endpoint() const { return m_endpoint; }
    const QString &token() const { return m_token; }
    bool connected() const { return m_connected; }
    bool connectionWorking() const { return m_connectionWorking; }
    const QString &connectionMessage() const { return m_connectionMessage; }
    const QString &bridgeBuild() const { return m_bridgeBuild; }
    // The last user-facing failure; empty when none.
    const QString &error() const { return m_error; }
    bool hostRunning() const { return m_hostRunning; }

    // ---- State ----

Q_SIGNALS:
    // Emitted with every published property's own signal, so that the fleet can relay any change.
    void published();

    void bridgeIDChanged();
    void endpointChanged();
    void tokenChanged();
    void connectedChanged();
    void connectionWorkingChanged();
    void connectionMessageChanged();
    void bridgeBuildChanged();
    void errorChanged();
    void hostRunningChanged();

protected:
    // Assigns a published property and signals it (and published()) when the value really changes.
    template<typename T> bool update(T &field, const T &value, void (Remote::*changed)())
    {
        if (field == value)
            return false;
        field = value;
        Q_EMIT(this->*changed)();
        Q_EMIT published();
        return true;
    }

private:
    const QString m_profileID;
    QString m_bridgeID;

    // ---- Connection ----
    QString m_endpoint;
    QString m_token;
    bool m_connected = false;
    bool m_connectionWorking = false;
    QString m_connectionMessage;
    QString m_bridgeBuild = QStringLiteral("\u2014");
    QString m_error;
    bool m_hostRunning = false;

    // ---- State ----
};
