#pragma once

#include "Kit/FormSection.h"

#include <QPointer>

class MobileDevicePickerModel;
class MobileInstaller;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class Sheet;

// The control panel of the companion app installer on this computer: the included build, the device
// picker, pairing, Wi-Fi updates, installing and the registration sheet. It shows the installer's state
// and starts its operations; the installer outlives it, so an operation keeps running when it goes away.
class MobileInstallerSection : public FormSection
{
    Q_OBJECT

public:
    explicit MobileInstallerSection(MobileInstaller &installer, QWidget *parent = nullptr);

    // The registration sheet while it is shown.
    Sheet *registrationSheet() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showState();
    void openRegistration();

    QPointer<MobileInstaller> m_installer;
    MobileDevicePickerModel *m_devices;
    QLabel *m_release;
    QComboBox *m_picker;
    QLabel *m_noHardwareID;
    QLabel *m_installed;
    QPushButton *m_pair;
    QPushButton *m_wireless;
    QPushButton *m_install;
    QPushButton *m_refresh;
    QPushButton *m_register;
    QProgressBar *m_progress;
    QLabel *m_status;
    QPointer<Sheet> m_registration;
};
