#include "IOSInstalls/MobileInstallerSection.h"

#include "App/ScreenRegistry.h"
#include "Core/Async.h"
#include "IOSInstalls/MobileDevicePickerModel.h"
#include "IOSInstalls/MobileInstaller.h"
#include "Kit/Sheet.h"
#include "Kit/Theme.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {
QPushButton *button(const QString &text, const char *name)
{
    auto *result = new QPushButton(text);
    result->setObjectName(QLatin1String(name));
    return result;
}

QWidget *buttonRow(QPushButton *leading, QPushButton *trailing)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(leading, 0, Qt::AlignVCenter);
    layout->addWidget(trailing, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return row;
}

QLabel *named(QLabel *label, const char *name)
{
    label->setObjectName(QLatin1String(name));
    return label;
}

QLabel *plainText(const QColor &color, const char *name)
{
    auto *label = Theme::label(QString(), QApplication::font(), color);
    label->setWordWrap(true);
    return named(label, name);
}
} // namespace

MobileInstallerSection::MobileInstallerSection(MobileInstaller &installer, QWidget *parent)
    : FormSection(QStringLiteral("Quillmar iPhone / iPad installer \u00b7 this computer"), parent),
      m_installer(&installer), m_devices(new MobileDevicePickerModel(&installer, this))
{
    setObjectName(QStringLiteral("MobileInstallerSection"));

    m_release = plainText(Theme::amberColor(), "includedRelease");
    addRow(m_release);

    m_picker = new QComboBox;
    m_picker->setObjectName(QStringLiteral("devicePicker"));
    m_picker->setModel(m_devices);
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Only the user's choice is written back; rows that come and go move the current entry by themselves.
    // Picking the device that is already chosen changes nothing: writing it again would drop its known
    // installed version without reading it anew.
    connect(m_picker, &QComboBox::activated, this, [this](int row) {
        const auto chosen = m_devices->deviceAt(row);
        if (m_installer && chosen != m_installer->selectedDevice())
            m_installer->setSelectedDevice(chosen);
    });
    addRow(QStringLiteral("Device"), m_picker);

    m_noHardwareID =
        named(Theme::caption(QStringLiteral("Connect this device by USB and refresh to make its wireless setup "
                                            "identifier available.")),
              "noHardwareID");
    addRow(m_noHardwareID);

    m_installed = plainText({}, "installedDescription");
    addRow(m_installed);

    m_pair = button(QStringLiteral("Pair device"), "pairDevice");
    m_wireless = button(QStringLiteral("Enable Wi-Fi updates"), "enableWirelessUpdates");
    addRow(buttonRow(m_pair, m_wireless));
    addRow(Theme::caption(QStringLiteral(
        "For a new device: connect by USB, unlock it and refresh. Select the device, pair it and approve Apple's "
        "trust prompts, then enable Developer Mode and Wi-Fi updates. Device pairing is separate from six-digit "
        "Quillmar bridge pairing.")));

    m_install = button(QStringLiteral("Install Quillmar on device"), "installOnDevice");
    m_refresh = button(QStringLiteral("Refresh devices"), "refreshDevices");
    addRow(buttonRow(m_install, m_refresh));

    m_register = button(QStringLiteral("Register this iPhone / import approved build\u2026"), "registerDevice");
    addRow(m_register);
    addRow(Theme::caption(
        QStringLiteral("A new iPhone must be registered with the publisher before its signed build can be installed. "
                       "Registration requests require publisher approval; they are not automatic Apple "
                       "registration.")));

    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    addRow(m_progress);

    m_status = plainText({}, "status");
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    addRow(m_status);

    addRow(Theme::caption(QStringLiteral(
        "Uses devices paired with this computer, independent of the selected bridge. This computer's device tools, "
        "Developer Mode and valid device signing are required. Connect by USB or supported Wi-Fi; a Tailscale "
        "connection alone does not provide device pairing. Your existing Quillmar data is kept during an update.")));

    const auto run = [this](QCoro::Task<void> (MobileInstaller::*operation)()) {
        return [this, operation] {
            if (m_installer)
                detach((m_installer->*operation)());
        };
    };
    connect(m_pair, &QPushButton::clicked, this, run(&MobileInstaller::pairDevice));
    connect(m_wireless, &QPushButton::clicked, this, run(&MobileInstaller::enableWirelessUpdates));
    connect(m_install, &QPushButton::clicked, this, run(&MobileInstaller::install));
    connect(m_refresh, &QPushButton::clicked, this, run(&MobileInstaller::refreshDevices));
    connect(m_register, &QPushButton::clicked, this, &MobileInstallerSection::openRegistration);

    // Every change of the chosen device, by the picker or by the installer, reads its installed version
    // while the section is shown.
    connect(&installer, &MobileInstaller::selectedDeviceChanged, this, [this] {
        if (isVisible() && m_installer)
            detach(m_installer->refreshInstalledVersion());
    });
    for (auto changed : {&MobileInstaller::devicesChanged, &MobileInstaller::selectedDeviceChanged,
                         &MobileInstaller::releaseChanged, &MobileInstaller::busyChanged,
                         &MobileInstaller::statusChanged, &MobileInstaller::installedDescriptionChanged})
        connect(&installer, changed, this, &MobileInstallerSection::showState);
    showState();
}

Sheet *MobileInstallerSection::registrationSheet() const
{
    return m_registration;
}

void MobileInstallerSection::showEvent(QShowEvent *event)
{
    FormSection::showEvent(event);
    // Each appearance asks for the device list once; it runs to its end (it takes no device lock), so
    // the installer is never left busy by a section that went away.
    if (!event->spontaneous() && m_installer)
        detach(m_installer->refreshDevices());
}

void MobileInstallerSection::showState()
{
    if (!m_installer)
        return;
    const auto &installer = *m_installer;
    const auto busy = installer.busy();

    const auto &release = installer.release();
    m_release->setText(release ? QStringLiteral("Included iPhone / iPad app: Version ") + release->version +
                                     QStringLiteral(" \u00b7 Build ") + release->build
                               : QString());
    m_release->setVisible(release.has_value());

    m_picker->setCurrentIndex(m_devices->rowOf(installer.selectedDevice()));
    m_picker->setEnabled(!busy);
    m_noHardwareID->setVisible(installer.lacksWirelessIdentifier());
    m_installed->setText(installer.installedDescription());
    m_installed->setVisible(!installer.installedDescription().isEmpty());

    m_pair->setEnabled(installer.canPair());
    m_wireless->setEnabled(installer.canEnableWirelessUpdates());
    m_install->setText(installer.installedBuild() ? QStringLiteral("Update device")
                                                  : QStringLiteral("Install Quillmar on device"));
    m_install->setEnabled(installer.canInstall());
    m_refresh->setEnabled(!busy);
    m_register->setEnabled(installer.canRegisterDevice());

    m_progress->setVisible(busy);
    m_status->setText(installer.status());
    m_status->setVisible(!installer.status().isEmpty());
}

void MobileInstallerSection::openRegistration()
{
    // A sheet blocks its window, so there is one at a time.
    if (m_registration || !m_installer)
        return;
    auto *sheet = new Sheet(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->contentLayout()->setContentsMargins(0, 0, 0, 0);
    ScreenContext context;
    context.installer = m_installer;
    context.dismiss = [sheet] { sheet->close(); };
    context.parent = sheet;
    auto *content = ScreenRegistry::current().create(Screen::DeviceRegistrationView, context);
    sheet->addWidget(content);
    sheet->resize(content->sizeHint());
    m_registration = sheet;
    sheet->present();
}
