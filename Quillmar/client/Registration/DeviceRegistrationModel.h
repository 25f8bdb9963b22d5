#pragma once

#include "IOSInstalls/PairedMobileDevice.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class MobileInstaller;
class RegistrationRelay;

// The rules of the iPhone registration sheet: the online request, the offline request file and the import
// of a publisher-signed build for the chosen device. The sheet's view only shows it.
class DeviceRegistrationModel : public QObject
{
    Q_OBJECT

public:
    static const QString offlineFileName;

    // `installer` may be absent (no device tools): the sheet then has no device.
    DeviceRegistrationModel(MobileInstaller *installer, RegistrationRelay &relay, QObject *parent = nullptr);

    // The chosen device when it has a hardware ID.
    std::optional<PairedMobileDevice> device() const;
    const QString &email() const { return m_email; }
    void setEmail(const QString &email);
    bool consent() const { return m_consent; }
    void setConsent(bool consent);
    const QString &requestFile() const { return m_requestFile; }
    const QString &message() const { return m_message; }
    bool working() const { return m_working; }
    RegistrationRelay &relay() const { return *m_relay; }

    bool canRequest() const;
    bool canSaveOffline() const;

    QCoro::Task<void> requestApproval();
    // Writes the offline request file at `path` (the view asks for it).
    void saveOfflineRequest(const QString &path);
    // Checks the IPA for the chosen device and imports it into a new folder below `importsFolder`.
    QCoro::Task<void> importApprovedBuild(QString ipa);

    // The nine-key offline request file, keys in sorted order.
    static QByteArray offlineRequest(const QString &deviceName, const QString &udid, const QString &email,
                                     const QString &build, const QString &requestedAt);
    // "$XDG_DATA_HOME/Quillmar/RegisteredMobileApps".
    static QString importsFolder();

Q_SIGNALS:
    void changed();

private:
    void setMessage(const QString &message);
    void setWorking(bool working);

    QPointer<MobileInstaller> m_installer;
    QPointer<RegistrationRelay> m_relay;
    QString m_email;
    bool m_consent = false;
    QString m_requestFile;
    QString m_message;
    bool m_working = false;
};
