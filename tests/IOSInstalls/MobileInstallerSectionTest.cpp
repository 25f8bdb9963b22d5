#include "IOSInstalls/MobileInstallerSection.h"

#include "App/ScreenRegistry.h"
#include "FakeDeviceTools.h"
#include "IOSInstalls/IOSInstallsScreens.h"
#include "IOSInstalls/MobileInstaller.h"
#include "Kit/Sheet.h"
#include "Kit/Theme.h"
#include "PayloadFixtures.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"
#include "TestRegistry.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace {
const QString phone = QStringLiteral("2C1E8D7F-3A4B-4C5D-9E0F-1A2B3C4D5E01");
const QString tablet = QStringLiteral("2C1E8D7F-3A4B-4C5D-9E0F-1A2B3C4D5E02");
const QString released = QStringLiteral("41");

QStringList entries(const QComboBox *picker)
{
    QStringList texts;
    for (int row = 0; row < picker->count(); ++row)
        texts.append(picker->itemText(row));
    return texts;
}
} // namespace

// The installer's section as the user sees it: a real widget over an installer on hook fakes.
class MobileInstallerSectionTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    std::unique_ptr<UserDefaults> m_store;
    FakeDeviceTools m_tools;
    std::unique_ptr<MobileInstaller> m_installer;
    std::unique_ptr<QWidget> m_window;
    MobileInstallerSection *m_section = nullptr;

    MobileInstaller &makeInstaller(bool withPayload = true)
    {
        std::optional<QString> payload;
        if (withPayload)
            payload = writePayload(m_folder.filePath("payload"), AppInfo{.build = released});
        m_installer = m_tools.makeInstaller(payload, released, m_store.get());
        return *m_installer;
    }

    // Shows the section, which asks for the device list, and waits for that to end.
    void show(bool withPayload = true)
    {
        auto &installer = makeInstaller(withPayload);
        m_window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_window.get());
        m_section = new MobileInstallerSection(installer);
        layout->addWidget(m_section);
        m_window->resize(640, 900);
        m_window->show();
        QTRY_VERIFY(m_tools.verbs().contains("list devices"));
        QTRY_VERIFY(!installer.busy());
    }

    template <typename T = QWidget> T *find(const char *name) const
    {
        auto *widget = m_section->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("No %s in the section", name);
        return widget;
    }
    QComboBox *picker() const { return find<QComboBox>("devicePicker"); }
    QPushButton *button(const char *name) const { return find<QPushButton>(name); }
    QString text(const char *name) const { return find<QLabel>(name)->text(); }
    bool shown(const char *name) const { return find(name)->isVisible(); }
    QStringList enabledButtons() const
    {
        QStringList names;
        for (const auto *name :
             {"pairDevice", "enableWirelessUpdates", "installOnDevice", "refreshDevices", "registerDevice"})
            if (button(name)->isEnabled())
                names.append(QLatin1String(name));
        return names;
    }

private Q_SLOTS:
    void init()
    {
        m_tools = FakeDeviceTools();
        m_store = std::make_unique<UserDefaults>(m_folder.filePath(QUuid::createUuid().toString() + ".sqlite"));
    }

    void cleanup()
    {
        m_window.reset();
        m_installer.reset();
        MobileInstaller::setShared(nullptr);
        ScreenRegistry::current().install(Screen::DeviceRegistrationView, nullptr);
    }

    void showingListsTheDevices()
    {
        m_tools.records = {record(phone, "Ada's iPhone", true), record(tablet, "Studio iPad", false, true, "iPad")};
        show();
        // One list per appearance; the paired device comes first and is chosen and read.
        QCOMPARE(m_tools.verbs(), (QStringList{"list devices", "device info"}));
        QCOMPARE(entries(picker()),
                 (QStringList{"Choose a device", "Ada's iPhone \u2014 USB", "Studio iPad \u2014 Needs pairing"}));
        QCOMPARE(picker()->currentIndex(), 1);
        QCOMPARE(text("includedRelease"), QStringLiteral("Included iPhone / iPad app: Version 1.4 \u00b7 Build 41"));
        QCOMPARE(find<QLabel>("includedRelease")->palette().color(QPalette::WindowText), Theme::amberColor());
        QCOMPARE(text("installedDescription"), QStringLiteral("Quillmar is not installed on this device."));
        QCOMPARE(text("status"), QStringLiteral("Ready. Unlock your device before updating."));
        QVERIFY(find<QLabel>("status")->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(button("installOnDevice")->text(), QStringLiteral("Install Quillmar on device"));
        QCOMPARE(enabledButtons(),
                 (QStringList{"enableWirelessUpdates", "installOnDevice", "refreshDevices", "registerDevice"}));
        QVERIFY(!shown("progress"));
        QVERIFY(!shown("noHardwareID"));

        // Leaving and coming back asks again, once.
        m_window->hide();
        m_tools.calls.clear();
        m_window->show();
        QTRY_COMPARE(m_tools.verbs(), (QStringList{"list devices", "device info"}));
    }

    void withoutAPayloadNothingCanBeInstalled()
    {
        m_tools.records = {record(phone, "Ada's iPhone", true)};
        show(false);
        QVERIFY(!shown("includedRelease"));
        QVERIFY(!button("installOnDevice")->isEnabled());
        QCOMPARE(text("status"), QStringLiteral("Install the latest Quillmar to include its signed iPhone build."));
    }

    void anUnpairedDeviceCanOnlyBePaired()
    {
        m_tools.records = {record(phone, "Ada's iPhone", false)};
        show();
        QCOMPARE(entries(picker()).value(1), QStringLiteral("Ada's iPhone \u2014 Needs pairing"));
        QCOMPARE(enabledButtons(), (QStringList{"pairDevice", "refreshDevices", "registerDevice"}));
        QVERIFY(!shown("installedDescription"));

        // Pairing changes the entry in place.
        QSignalSpy inserted(picker()->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(picker()->model(), &QAbstractItemModel::modelReset);
        QTest::mouseClick(button("pairDevice"), Qt::LeftButton);
        QTRY_COMPARE(text("status"), QStringLiteral("Paired with this computer. Enable Developer Mode on the device "
                                                    "if needed, then choose Enable Wi-Fi updates."));
        QCOMPARE(entries(picker()).value(1), QStringLiteral("Ada's iPhone \u2014 USB"));
        QCOMPARE(inserted.count() + reset.count(), 0);
        QCOMPARE(enabledButtons(),
                 (QStringList{"enableWirelessUpdates", "installOnDevice", "refreshDevices", "registerDevice"}));
    }

    void aPairedDeviceWithoutItsHardwareID()
    {
        m_tools.records = {record(phone, "Ada's iPhone", true, false)};
        show();
        QVERIFY(shown("noHardwareID"));
        QCOMPARE(text("noHardwareID"), QStringLiteral("Connect this device by USB and refresh to make its wireless "
                                                      "setup identifier available."));
        QCOMPARE(enabledButtons(), (QStringList{"installOnDevice", "refreshDevices"}));
    }

    void anOlderBuildIsUpdatedAndVerified()
    {
        m_tools.records = {record(phone, "Ada's iPhone", true)};
        m_tools.appReplies.insert(phone, apps({app("1.0", "9")}));
        m_tools.afterInstall = apps({app("1.4", "41")});
        show();
        QCOMPARE(text("installedDescription"), QStringLiteral("Installed: 1.0 \u00b7 Build 9"));
        QCOMPARE(button("installOnDevice")->text(), QStringLiteral("Update device"));

        // Picking the chosen device again keeps what is known of it.
        picker()->showPopup();
        QTest::keyClick(picker()->view(), Qt::Key_Return);
        QCOMPARE(text("installedDescription"), QStringLiteral("Installed: 1.0 \u00b7 Build 9"));
        QCOMPARE(button("installOnDevice")->text(), QStringLiteral("Update device"));

        QTest::mouseClick(button("installOnDevice"), Qt::LeftButton);
        QTRY_COMPARE(text("status"), QStringLiteral("Installed and verified: Version 1.4 \u00b7 Build 41. You can open "
                                                    "Quillmar on your device."));
        QCOMPARE(text("installedDescription"),
                 QStringLiteral("Installed: 1.4 \u00b7 Build 41 \u2014 up to date or newer"));
        QCOMPARE(button("installOnDevice")->text(), QStringLiteral("Update device"));
        QVERIFY(!button("installOnDevice")->isEnabled());
    }

    void aBusyInstallerHoldsTheControls()
    {
        m_tools.records = {record(phone, "Ada's iPhone", true), record(tablet, "Studio iPad", true, true, "iPad")};
        m_tools.appReplies.insert(tablet, apps({app("1.0", "9")}));
        show();
        m_tools.holdQuery = std::make_shared<AsyncEvent>();
        m_tools.calls.clear();

        // Choosing another device reads its version; meanwhile only the progress shows.
        QTest::keyClick(picker(), Qt::Key_Down);
        QCOMPARE(m_installer->selectedDevice(), tablet);
        QCOMPARE(m_tools.verbs(), QStringList{"device info"});
        QVERIFY(m_installer->busy());
        QVERIFY(shown("progress"));
        QVERIFY(!picker()->isEnabled());
        QCOMPARE(enabledButtons(), QStringList());
        QCOMPARE(button("installOnDevice")->text(), QStringLiteral("Install Quillmar on device"));
        QVERIFY(!shown("installedDescription"));

        m_tools.holdQuery->fire();
        QTRY_VERIFY(!m_installer->busy());
        QVERIFY(!shown("progress"));
        QVERIFY(picker()->isEnabled());
        QCOMPARE(text("installedDescription"), QStringLiteral("Installed: 1.0 \u00b7 Build 9"));
        QCOMPARE(button("installOnDevice")->text(), QStringLiteral("Update device"));
    }

    void choosingNoDeviceEmptiesTheChoice()
    {
        m_tools.records = {record(phone, "Ada's iPhone", true)};
        show();
        m_tools.calls.clear();
        QTest::keyClick(picker(), Qt::Key_Up);
        QCOMPARE(picker()->currentIndex(), 0);
        QCOMPARE(m_installer->selectedDevice(), QString());
        QCOMPARE(m_store->string("mobile-update-device"), std::optional<QString>(QString()));
        QCOMPARE(m_tools.calls.size(), 0);
        QCOMPARE(enabledButtons(), QStringList{"refreshDevices"});
        QVERIFY(!shown("installedDescription"));

        // Refreshing chooses the first device again.
        QTest::mouseClick(button("refreshDevices"), Qt::LeftButton);
        QTRY_COMPARE(m_installer->selectedDevice(), phone);
        QCOMPARE(picker()->currentIndex(), 1);
    }

    void registrationOpensItsSheet()
    {
        m_tools.records = {record(phone, "Ada's iPhone", false)};
        MobileInstaller *given = nullptr;
        std::function<void()> dismiss;
        ScreenRegistry::current().install(Screen::DeviceRegistrationView, [&](const ScreenContext &context) {
            given = context.installer;
            dismiss = context.dismiss;
            auto *screen = new QLabel(QStringLiteral("registration"), context.parent);
            screen->setObjectName(QStringLiteral("registrationScreen"));
            return screen;
        });
        show();
        QTest::mouseClick(button("registerDevice"), Qt::LeftButton);
        auto *sheet = m_section->registrationSheet();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->isVisible());
        QVERIFY(sheet->findChild<QLabel *>("registrationScreen"));
        QCOMPARE(given, m_installer.get());

        // Closing it is all that happens on dismissal.
        dismiss();
        QTRY_VERIFY(!m_section->registrationSheet());
        QCOMPARE(m_tools.verbs(), (QStringList{"list devices"}));

        // Until the registration screen is built, its placeholder stands in the sheet.
        ScreenRegistry::current().install(Screen::DeviceRegistrationView, nullptr);
        QTest::mouseClick(button("registerDevice"), Qt::LeftButton);
        QVERIFY(m_section->registrationSheet());
        QVERIFY(m_section->registrationSheet()->findChild<QWidget *>("DeviceRegistrationView"));
        m_section->registrationSheet()->reject();
        QTRY_VERIFY(!m_section->registrationSheet());
    }

    void theScreenIsTheSharedInstallersSection()
    {
        ScreenRegistry screens;
        installIOSInstallsScreens(screens);
        std::unique_ptr<QWidget> placeholder(screens.create(Screen::MobileInstallerSection));
        QVERIFY(!qobject_cast<MobileInstallerSection *>(placeholder.get()));
        QCOMPARE(placeholder->objectName(), QStringLiteral("MobileInstallerSection"));

        MobileInstaller::setShared(&makeInstaller());
        std::unique_ptr<QWidget> section(screens.create(Screen::MobileInstallerSection));
        QVERIFY(qobject_cast<MobileInstallerSection *>(section.get()));
        section.reset();
        m_installer.reset();
        QCOMPARE(MobileInstaller::shared(), nullptr);
    }
};

QUILLMAR_TEST(MobileInstallerSectionTest)
#include "MobileInstallerSectionTest.moc"
