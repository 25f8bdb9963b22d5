#include "App/QuillmarApp.h"

#include "App/ContentView.h"
#include "App/ScreenRegistry.h"
#include "App/WindowRouter.h"
#include "FakeAppServices.h"
#include "Platform/UserDefaults.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTest>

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
        FakeAppServices services;
        QuillmarApp app(services);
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
        FakeAppServices services;
        QuillmarApp app(services);
        app.body();
        app.launch();
        QCOMPARE(app.router().windows(WindowRouter::main).size(), 1);
        QTRY_COMPARE(services.count(QStringLiteral("startFleet")), 1);
    }

    // Without a tray, tray-only would leave nothing to reach the application by.
    void trayOnlyWithoutATrayStillOpensAWindow()
    {
        UserDefaults::standard().setBool(QStringLiteral("menuBarOnly"), true);
        FakeAppServices services;
        QuillmarApp app(services);
        app.body();
        app.launch();
        QCOMPARE(app.router().windows(WindowRouter::main).size(), 1);
        QCOMPARE(app.hostMenu(), nullptr);
    }

    void aLinkReachesTheMainWindowUsedLast()
    {
        FakeAppServices services;
        QuillmarApp app(services);
        app.body();
        // With no main window open, the link opens one.
        app.openLink(QStringLiteral("quillmar-host://downloads"));
        const auto windows = app.router().windows(WindowRouter::main);
        QCOMPARE(windows.size(), 1);
        auto *first = qobject_cast<ContentView *>(windows.first());
        QCOMPARE(first->model().section(), int(ContentModel::Downloads));

        first->model().setSection(ContentModel::Chats);
        app.openLink(QStringLiteral("quillmar-host://permissions"));
        QCOMPARE(app.router().windows(WindowRouter::main).size(), 1);
        QCOMPARE(first->model().section(), int(ContentModel::Browser));
        QCOMPARE(services.count(QStringLiteral("requestDesktopControlPermissions")), 1);
    }

    void aLaterLaunchWithoutLinksShowsAWindowWithoutAddingOne()
    {
        FakeAppServices services;
        QuillmarApp app(services);
        app.body();
        app.reopen();
        QCOMPARE(app.router().windows(WindowRouter::main).size(), 1);
        app.router().windows(WindowRouter::main).first()->showMinimized();
        app.reopen();
        QCOMPARE(app.router().windows(WindowRouter::main).size(), 1);
        QVERIFY(!app.router().windows(WindowRouter::main).first()->isMinimized());
    }

    void theFleetIsMadeOnceAndShared()
    {
        FakeAppServices services;
        QuillmarApp app(services);
        app.body();
        auto *fleet = &app.fleet();
        app.router().open(WindowRouter::main);
        app.router().open(WindowRouter::main);
        QCOMPARE(&app.fleet(), fleet);
        for (auto *window : app.router().windows(WindowRouter::main))
            QCOMPARE(&qobject_cast<ContentView *>(window)->model().fleet(), fleet);
    }
};

QUILLMAR_TEST(QuillmarAppTest)
#include "QuillmarAppTest.moc"
