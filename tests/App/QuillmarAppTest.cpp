#include "App/QuillmarApp.h"

#include "App/AppComposition.h"
#include "App/ContentView.h"
#include "App/HostMenu.h"
#include "App/ScreenRegistry.h"
#include "App/WindowRouter.h"
#include "ManualClock.h"
#include "Notifications/NotificationRequests.h"
#include "Platform/UserDefaults.h"
#include "ShellFakes.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTest>

namespace {
double luminance(const QColor &color)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The contrast ratio of two colours, 1 to 21.
double contrast(const QColor &a, const QColor &b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// The program's composition with a fleet that connects nowhere, on a computer with the bridge runtime.
struct TestComposition : AppComposition
{
    TestComposition()
    {
        makeFleet = [this] { return fleet = new RecordingFleet; };
        setBridgeRuntimeInstalled(true);
    }

    // The fleet the application made, once it made one; the application owns it.
    RecordingFleet *fleet = nullptr;
};
} // namespace

class QuillmarAppTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        // The real screens of this computer's bridge watch its port; these tests need only the windows.
        ScreenRegistry::current() = ScreenRegistry();
    }

    void windowsHaveTheirTitlesAndSizes_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("maximum"); // invalid: not fixed
        QTest::newRow("main") << "main"
                              << "Quillmar" << QSize(960, 680) << QSize();
        QTest::newRow("about") << "about"
                               << "About Quillmar" << QSize() << QSize();
        QTest::newRow("requests") << "requests"
                                  << "Quillmar Requests" << QSize(560, 480) << QSize();
        QTest::newRow("bridge controls") << "bridge-controls"
                                         << "This computer’s bridge" << QSize(520, 200) << QSize();
        QTest::newRow("bridge set-up") << "bridge-setup"
                                       << "Set up this computer’s bridge" << QSize(520, 300) << QSize();
        QTest::newRow("registration status") << "registration-status"
                                             << "iPhone registration settings" << QSize() << QSize();
        QTest::newRow("registration publisher") << "registration-publisher"
                                                << "iPhone registration requests" << QSize(640, 540) << QSize(640, 540);
        QTest::newRow("settings") << "settings"
                                  << "Quillmar Settings" << QSize(500, 650) << QSize(500, 650);
    }

    void windowsHaveTheirTitlesAndSizes()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, title);
        QFETCH(QSize, minimum);
        QFETCH(QSize, maximum);
        TestComposition composition;
        QuillmarApp app(composition);
        app.body();
        const auto id = windowID(identifier);
        QVERIFY(id);
        auto *window = app.router().open(*id);
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), title);
        if (minimum.isValid())
            QCOMPARE(window->minimumSize(), minimum);
        if (maximum.isValid())
            QCOMPARE(window->maximumSize(), maximum);
        if (identifier == QLatin1String("registration-status")) {
            QCOMPARE(window->minimumWidth(), 560);
            QCOMPARE(window->maximumWidth(), 560);
        }
    }

    void launchOpensOneMainWindowThatStartsTheFleet()
    {
        TestComposition composition;
        QuillmarApp app(composition);
        app.body();
        app.launch();
        QCOMPARE(app.router().windows(WindowID::Main).size(), 1);
        QVERIFY(composition.fleet);
        QTRY_COMPARE(composition.fleet->count(QStringLiteral("startFleet")), 1);
    }

    // Without a tray, tray-only would leave nothing to reach the application by.
    void trayOnlyWithoutATrayStillOpensAWindow()
    {
        UserDefaults::standard().setBool(QStringLiteral("menuBarOnly"), true);
        TestComposition composition;
        QuillmarApp app(composition);
        app.body();
        app.launch();
        QCOMPARE(app.router().windows(WindowID::Main).size(), 1);
        QCOMPARE(app.hostMenu(), nullptr);
    }

    // A tray that appears after the application gets the menu and its icon then.
    void aTrayThatAppearsLaterGetsTheMenu()
    {
        TestComposition composition;
        ManualClock clock;
        auto available = std::make_shared<bool>(false);
        QuillmarApp app(
            composition, [available] { return *available; }, clock);
        app.body();
        clock.advance(std::chrono::seconds(10));
        QCOMPARE(app.hostMenu(), nullptr);
        QCOMPARE(app.trayIcon(), nullptr);

        *available = true;
        clock.advance(std::chrono::seconds(3));
        QVERIFY(app.hostMenu());
        QVERIFY(app.trayIcon());
        QVERIFY(!app.trayIcon()->icon().isNull());
        QVERIFY(app.hostMenu()->menuBarOnlyToggle());
        QVERIFY(!QApplication::quitOnLastWindowClosed());
        auto *tray = app.trayIcon();
        clock.advance(std::chrono::seconds(30));
        QCOMPARE(app.trayIcon(), tray);
    }

    // A panel that comes long after the application is still found, though it is looked for rarely.
    void aTrayThatAppearsMuchLaterGetsTheMenu()
    {
        TestComposition composition;
        ManualClock clock;
        auto available = std::make_shared<bool>(false);
        auto probes = std::make_shared<int>(0);
        QuillmarApp app(
            composition,
            [available, probes] {
                ++*probes;
                return *available;
            },
            clock);
        app.body();
        for (int minute = 0; minute < 10; ++minute)
            clock.advance(std::chrono::minutes(1));
        QCOMPARE(app.trayIcon(), nullptr);

        *available = true;
        clock.advance(std::chrono::minutes(1));
        QVERIFY(app.trayIcon());
        const auto probed = *probes;
        clock.advance(std::chrono::minutes(1));
        QCOMPARE(*probes, probed);
    }

    // Without a theme icon the tray shows a mark that stands out from a white panel and from a black one.
    void trayIconReadsOnLightAndDarkPanels()
    {
        const auto mark = QuillmarApp::trayMark().pixmap(22, 22).toImage();
        QVERIFY(!mark.isNull());
        for (const QColor panel : {QColor(Qt::white), QColor(Qt::black)}) {
            QImage shown(mark.size(), QImage::Format_ARGB32);
            shown.fill(panel);
            QPainter(&shown).drawImage(0, 0, mark);
            int standingOut = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    if (contrast(shown.pixelColor(x, y), panel) >= 4.5)
                        ++standingOut;
                }
            }
            QVERIFY2(standingOut >= shown.width() * shown.height() / 12, qPrintable(panel.name()));
        }
    }

    // The tray's mailbox shows the Reports tab of the main window that is open, raised, instead of
    // opening another; with two open, the one used last.
    void theTraysMailboxRaisesTheOpenMainWindow()
    {
        TestComposition composition;
        ManualClock clock;
        QuillmarApp app(
            composition, [] { return true; }, clock);
        app.body();
        app.launch();
        QVERIFY(app.hostMenu());
        const auto mainWindows = [] {
            QList<ContentView *> windows;
            for (auto *widget : QApplication::topLevelWidgets()) {
                if (auto *main = qobject_cast<ContentView *>(widget); main && main->isVisible())
                    windows.append(main);
            }
            return windows;
        };
        QAction *mailbox = nullptr;
        for (auto *action : app.hostMenu()->menu()->actions()) {
            if (action->text() == QStringLiteral("Reports mailbox"))
                mailbox = action;
        }
        QVERIFY(mailbox);

        QCOMPARE(mainWindows().size(), 1);
        auto *first = mainWindows().first();
        first->model().setSection(ContentModel::Chats);
        first->showMinimized();
        app.router().open(WindowID::Settings);
        mailbox->trigger();
        QCOMPARE(mainWindows(), QList<ContentView *>{first});
        QVERIFY(!first->isMinimized());
        QCOMPARE(first->model().section(), int(ContentModel::Reports));
        QVERIFY(!app.notificationRequests().reportsRequested());

        auto *second = qobject_cast<ContentView *>(app.router().open(WindowID::Main));
        QVERIFY(second);
        second->model().setSection(ContentModel::Usage);
        first->model().setSection(ContentModel::Chats);
        mailbox->trigger();
        QCOMPARE(mainWindows().size(), 2);
        QCOMPARE(second->model().section(), int(ContentModel::Reports));
        QCOMPARE(first->model().section(), int(ContentModel::Chats));
    }

    void aLinkReachesTheMainWindowUsedLast()
    {
        TestComposition composition;
        QuillmarApp app(composition);
        app.body();
        // With no main window open, the link opens one.
        app.openLink(QStringLiteral("quillmar-host://downloads"));
        const auto windows = app.router().windows(WindowID::Main);
        QCOMPARE(windows.size(), 1);
        auto *first = qobject_cast<ContentView *>(windows.first());
        QCOMPARE(first->model().section(), int(ContentModel::Downloads));

        first->model().setSection(ContentModel::Chats);
        app.openLink(QStringLiteral("quillmar-host://permissions"));
        QCOMPARE(app.router().windows(WindowID::Main).size(), 1);
        QCOMPARE(first->model().section(), int(ContentModel::Browser));
    }

    void aLaterLaunchWithoutLinksShowsAWindowWithoutAddingOne()
    {
        TestComposition composition;
        QuillmarApp app(composition);
        app.body();
        app.reopen();
        QCOMPARE(app.router().windows(WindowID::Main).size(), 1);
        app.router().windows(WindowID::Main).first()->showMinimized();
        app.reopen();
        QCOMPARE(app.router().windows(WindowID::Main).size(), 1);
        QVERIFY(!app.router().windows(WindowID::Main).first()->isMinimized());
    }

    void theFleetIsMadeOnceAndShared()
    {
        TestComposition composition;
        QuillmarApp app(composition);
        app.body();
        auto *fleet = &app.fleet();
        QCOMPARE(fleet, composition.fleet);
        app.router().open(WindowID::Main);
        app.router().open(WindowID::Main);
        QCOMPARE(&app.fleet(), fleet);
        for (auto *window : app.router().windows(WindowID::Main))
            QCOMPARE(&qobject_cast<ContentView *>(window)->model().fleet(), fleet);
    }
};

QUILLMAR_TEST(QuillmarAppTest)
#include "QuillmarAppTest.moc"
