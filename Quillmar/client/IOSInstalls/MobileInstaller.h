#pragma once

#include "IOSInstalls/DeviceTools.h"
#include "IOSInstalls/MobileRelease.h"
#include "IOSInstalls/PairedMobileDevice.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class UserDefaults;

// The installer of the companion iPhone app on the iPhones and iPads that this computer's device tools
// reach: lists them, remembers the chosen one, reads which build it has, pairs it, turns on its Wi-Fi
// updates and installs the build that comes with Quillmar (or one the publisher signed for it). One
// operation at a time (`busy`); every operation ends in `status` and never throws.
class MobileInstaller : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selectedDevice READ selectedDevice WRITE setSelectedDevice NOTIFY selectedDeviceChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString installedDescription READ installedDescription NOTIFY installedDescriptionChanged)

public:
    struct Setup
    {
        // The folder holding "Quillmar.app" that ships with the program, if any.
        std::optional<QString> payloadFolder;
        // The zipped payload that ships with the program, looked up when needed; empty when none.
        std::function<QString()> payloadArchive;
        // The build every payload must carry; none accepts any build.
        std::optional<QString> expectedBuild;
        DeviceTools::Command command;
        DeviceTools::WirelessCommand wirelessCommand;
        UserDefaults *preferences = nullptr;
    };

    static constexpr auto bundleIdentifier = "com.brennock.Quillmar";

    explicit MobileInstaller(Setup setup, QObject *parent = nullptr);
    ~MobileInstaller() override;

    // The process-wide installer, made by the shell at start-up; none before that.
    static MobileInstaller *shared();
    static void setShared(MobileInstaller *installer);

    const QList<PairedMobileDevice> &devices() const { return m_devices; }
    const QString &selectedDevice() const { return m_selectedDevice; }
    // Also an unchanged value clears the installed build and is stored.
    void setSelectedDevice(const QString &identifier);
    const std::optional<MobileRelease> &release() const { return m_release; }
    bool busy() const { return m_busy; }
    const QString &status() const { return m_status; }
    const QString &installedDescription() const { return m_installedDescription; }
    const std::optional<QString> &installedBuild() const { return m_installedBuild; }
    const std::optional<QString> &payloadFolder() const { return m_payloadFolder; }

    std::optional<PairedMobileDevice> selectedDeviceRecord() const;
    bool canPair() const;
    bool canEnableWirelessUpdates() const;
    bool canInstall() const;
    // The registration sheet needs the chosen device's hardware ID; the device need not be paired.
    bool canRegisterDevice() const;
    // The chosen device is paired but its hardware ID is not known yet (it shows once it is on USB).
    bool lacksWirelessIdentifier() const;

    QCoro::Task<void> refreshDevices();
    QCoro::Task<void> refreshInstalledVersion();
    QCoro::Task<void> pairDevice();
    QCoro::Task<void> enableWirelessUpdates();
    QCoro::Task<void> install();
    // Makes the folder of a publisher-signed "Quillmar.app" the payload, or throws and changes nothing.
    QCoro::Task<void> importRegisteredPayload(QString folder);

    // Checks "Info.plist" of an app folder; throws when it is not the companion app of this build.
    static MobileRelease readRelease(const QString &appFolder, const std::optional<QString> &expectedBuild);
    // The version and build of the companion app in an app query's reply, if it is there.
    static std::optional<std::pair<QString, QString>> parseInstalledVersion(const QJsonObject &reply);

Q_SIGNALS:
    void devicesChanged();
    void selectedDeviceChanged();
    void releaseChanged();
    void busyChanged();
    void statusChanged();
    void installedDescriptionChanged();

private:
    QCoro::Task<void> preparePayload();
    QCoro::Task<void> unpackPayload(QString archive, QString destination);
    QCoro::Task<void> queryInstalledVersion(QString identifier);
    void setDevices(QList<PairedMobileDevice> devices);
    void setRelease(std::optional<MobileRelease> release);
    void setBusy(bool busy);
    void setStatus(const QString &status);
    void setInstalledDescription(const QString &description);

    Setup m_setup;
    QList<PairedMobileDevice> m_devices;
    QString m_selectedDevice;
    std::optional<MobileRelease> m_release;
    bool m_busy = false;
    QString m_status;
    QString m_installedDescription;
    std::optional<QString> m_installedBuild;
    std::optional<QString> m_payloadFolder;
};
