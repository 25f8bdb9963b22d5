#include "App/ScreenRegistry.h"
#include "App/ApplicationScreens.h"
#include "FakeNotificationCenter.h"
#include "Notifications/ApprovalNotifications.h"
#include "Notifications/NotificationPreferencesView.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

// The notification settings as the user sees them, over a centre in the test process.
class NotificationPreferencesViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeNotificationCenter> center;

    ApprovalNotifications &controller() { return ApprovalNotifications::shared(); }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        center = std::make_unique<FakeNotificationCenter>();
        controller().reset();
        controller().setCenter(center.get());
    }

    void cleanup()
    {
        controller().reset();
        controller().setCenter(nullptr);
        center.reset();
    }

    void showsTheAccessAndItsButtons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("test");
        QTest::newRow("undecided") << 0 << "Enable notifications" << false;
        QTest::newRow("denied") << 1 << "Open notification settings" << false;
        QTest::newRow("allowed") << 2 << "Open notification settings" << true;
        QTest::newRow("quiet") << 3 << "Open notification settings" << true;
        QTest::newRow("unknown") << 4 << "Open notification settings" << false;
    }

    void showsTheAccessAndItsButtons()
    {
        QFETCH(int, status);
        QFETCH(QString, button);
        QFETCH(bool, test);
        center->access = {status, true};
        NotificationPreferencesView view(controller());
        QCOMPARE(view.statusLabel()->text(), QStringLiteral("Checking notification access\u2026"));
        view.show();
        QTRY_COMPARE(view.statusLabel()->text(), ApprovalNotifications::accessMessage({status, true}));
        QCOMPARE(view.accessButton()->text(), button);
        QCOMPARE(view.testButton()->isVisible(), test);
        QVERIFY(!view.progress()->isVisible());
    }

    void theTestButtonSchedulesAndSaysSo()
    {
        NotificationPreferencesView view(controller());
        view.show();
        QTRY_VERIFY(view.testButton()->isVisible());
        QTest::mouseClick(view.testButton(), Qt::LeftButton);
        QTRY_COMPARE(center->addedIdentifiers(), QStringList{QStringLiteral("quillmar-notification-test")});
        QVERIFY(view.statusLabel()->text().startsWith(QStringLiteral("Test scheduled for 3 seconds from now.")));
        QVERIFY(view.accessButton()->isEnabled());
    }

    // The access changed in the desktop's settings: the window coming back to the front shows it.
    void aReturnToTheWindowReadsTheAccessAgain()
    {
        center->access = {4, false};
        NotificationPreferencesView view(controller());
        view.show();
        QTRY_COMPARE(view.statusLabel()->text(), ApprovalNotifications::accessMessage({4, false}));
        QVERIFY(!view.testButton()->isVisible());
        QTest::mouseClick(view.accessButton(), Qt::LeftButton);
        QTRY_COMPARE(center->settingsOpened, 1);
        center->access = {2, true};
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&view, &activate);
        QTRY_VERIFY(view.testButton()->isVisible());
        QCOMPARE(view.statusLabel()->text(), ApprovalNotifications::accessMessage({2, true}));
    }

    void theScreensShowIt()
    {
        ScreenRegistry screens;
        installApplicationScreens(screens);
        std::unique_ptr<QWidget> screen(screens.create(Screen::NotificationPreferencesView));
        QVERIFY(qobject_cast<NotificationPreferencesView *>(screen.get()));
    }
};

QUILLMAR_TEST(NotificationPreferencesViewTest)
#include "NotificationPreferencesViewTest.moc"
