#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

class CloudBridgeHostController;

// The host side of the relay settings: the hosting switch, the host's status and removing this
// computer's relay data after a confirmation.
class CloudHostSettingsModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool confirmingRemoval READ confirmingRemoval NOTIFY confirmingRemovalChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    static const QString switchTitle;
    static const QString explanation;
    static const QString removeTitle;
    static const QString confirmationTitle;
    static const QString confirmationButton;
    static const QString confirmationMessage;

    explicit CloudHostSettingsModel(CloudBridgeHostController &host, QObject *parent = nullptr);

    CloudBridgeHostController &host() const { return *m_host; }
    // "icloud-host-enabled", as the host controller reads it.
    bool enabled() const;
    // Has the host store the flag and turn hosting on or off, on a task that closing the view does not cancel.
    void setEnabled(bool on);
    // The status reads as good (green) while the host's last cycle completed.
    bool statusIsGood() const;
    bool confirmingRemoval() const { return m_confirmingRemoval; }
    // The failure of the last removal; nothing clears it while the view shows.
    const QString &error() const { return m_error; }

    void requestRemoval();
    void cancelRemoval();
    // The confirmation's destructive button: removes the data on a task of its own.
    void confirmRemoval();
    QCoro::Task<void> removeRelayData();

Q_SIGNALS:
    void enabledChanged();
    void confirmingRemovalChanged();
    void errorChanged();
    // The host's status text or whether it runs.
    void statusChanged();

private:
    void setConfirmingRemoval(bool confirming);

    QPointer<CloudBridgeHostController> m_host;
    bool m_confirmingRemoval = false;
    QString m_error;
};
