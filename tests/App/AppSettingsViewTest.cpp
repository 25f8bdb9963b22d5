#include "App/AppSettingsView.h"

#include "App/AppSettings.h"
#include "App/FullScreenKeys.h"
#include "Kit/FormSection.h"
#include "Kit/Toggle.h"
#include "Platform/UserDefaults.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTest>

class AppSettingsViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void fullScreenSwitchIsStoredAtOnce()
    {
        AppSettings settings;
        AppSettingsView view(settings, [](WindowID) {});
        view.show();
        QVERIFY(!settings.openInFullScreen());
        QVERIFY(!view.fullScreenToggle()->isChecked());

        QTest::mouseClick(view.fullScreenToggle(), Qt::LeftButton);
        QCOMPARE(UserDefaults::standard().boolValue(AppSettings::openInFullScreenKey), std::optional<bool>(true));
        QTest::mouseClick(view.fullScreenToggle(), Qt::LeftButton);
        QCOMPARE(UserDefaults::standard().boolValue(AppSettings::openInFullScreenKey), std::optional<bool>(false));
    }

    void sectionsInOrder()
    {
        UserDefaults::standard().setBool(AppSettings::openInFullScreenKey, true);
        AppSettings settings;
        AppSettingsView view(settings, [](WindowID) {});
        QVERIFY(view.fullScreenToggle()->isChecked());
        QStringList titles;
        FormSection *mainWindow = nullptr;
        for (auto *section : view.findChildren<FormSection *>()) {
            titles.append(section->title());
            if (section->title() == QLatin1String("Main window"))
                mainWindow = section;
        }
        QCOMPARE(titles.indexOf(QStringLiteral("iPhone registration")) <
                     titles.indexOf(QStringLiteral("Notifications")),
                 true);
        QVERIFY(titles.indexOf(QStringLiteral("Notifications")) < titles.indexOf(QStringLiteral("Main window")));
        QVERIFY(mainWindow);
        // The caption names the keys the main window really binds.
        QVERIFY2(mainWindow->footer().startsWith(QStringLiteral("Applies the next time the main window opens. Press "
                                                                "F11")),
                 qPrintable(mainWindow->footer()));
        for (const auto &keys : FullScreenKeys::keys())
            QVERIFY(mainWindow->footer().contains(keys.toString(QKeySequence::NativeText)));
    }
};

QUILLMAR_TEST(AppSettingsViewTest)
#include "AppSettingsViewTest.moc"
