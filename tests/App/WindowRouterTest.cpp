#include "App/WindowRouter.h"

#include "TestRegistry.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

class WindowRouterTest : public QObject
{
    Q_OBJECT

private:
    int m_built = 0;

    void registerScenes(WindowRouter &router)
    {
        router.registerWindow(
            WindowID::Main,
            [this] {
                ++m_built;
                return new QWidget;
            },
            true);
        for (const auto &identifier :
             {WindowID::About, WindowID::Requests, WindowID::BridgeControls, WindowID::BridgeSetup,
              WindowID::RegistrationStatus, WindowID::RegistrationPublisher, WindowID::Settings}) {
            router.registerWindow(identifier, [this] {
                ++m_built;
                return new QWidget;
            });
        }
    }

private Q_SLOTS:
    void init() { m_built = 0; }

    void singleWindowsAreRaisedNotDuplicated_data()
    {
        QTest::addColumn<QString>("identifier");
        for (const auto &identifier : {"about", "requests", "bridge-controls", "bridge-setup", "registration-status",
                                       "registration-publisher", "settings"})
            QTest::newRow(identifier) << QString::fromLatin1(identifier);
    }

    void singleWindowsAreRaisedNotDuplicated()
    {
        QFETCH(QString, identifier);
        WindowRouter router;
        registerScenes(router);
        const auto id = windowID(identifier);
        QVERIFY(id);
        QCOMPARE(windowIdentifier(*id), identifier);
        auto *first = router.open(*id);
        QVERIFY(first && first->isVisible());
        first->showMinimized();
        auto *second = router.open(*id);
        QCOMPARE(second, first);
        QCOMPARE(m_built, 1);
        QCOMPARE(router.windows(*id).size(), 1);
        QVERIFY(!second->isMinimized());
        QVERIFY(second->isVisible());
    }

    void everyMainRequestAddsAWindow()
    {
        WindowRouter router;
        registerScenes(router);
        auto *first = router.open(WindowID::Main);
        auto *second = router.open(WindowID::Main);
        QVERIFY(first != second);
        QCOMPARE(router.windows(WindowID::Main).size(), 2);
        QCOMPARE(router.lastMainWindow(), second);
    }

    void aMainWindowKeptHiddenIsShownBeforeAnotherIsAdded()
    {
        WindowRouter router;
        registerScenes(router);
        auto *hidden = router.prepare(WindowID::Main);
        QVERIFY(!hidden->isVisible());
        QCOMPARE(router.open(WindowID::Main), hidden);
        QVERIFY(hidden->isVisible());
        QVERIFY(router.open(WindowID::Main) != hidden);
        QCOMPARE(m_built, 2);
    }

    // Raising a main window brings back the one in use, shown and not minimised; a window is added only
    // when none is open, and a closing one does not count.
    void raisingAMainWindowAddsOneOnlyWhenNoneIsOpen()
    {
        WindowRouter router;
        registerScenes(router);
        auto *first = router.raise(WindowID::Main);
        QVERIFY(first && first->isVisible());
        QCOMPARE(router.raise(WindowID::Main), first);
        QCOMPARE(m_built, 1);

        auto *second = router.open(WindowID::Main);
        second->showMinimized();
        QCOMPARE(router.raise(WindowID::Main), second);
        QVERIFY(!second->isMinimized());
        QCOMPARE(m_built, 2);

        second->close();
        first->close();
        auto *fresh = router.raise(WindowID::Main);
        QVERIFY(fresh != first && fresh != second);
        QCOMPARE(router.windows(WindowID::Main), QList<QWidget *>{fresh});
        QCOMPARE(m_built, 3);
    }

    void raisingShowsAMainWindowKeptHidden()
    {
        WindowRouter router;
        registerScenes(router);
        auto *hidden = router.prepare(WindowID::Main);
        QCOMPARE(router.raise(WindowID::Main), hidden);
        QVERIFY(hidden->isVisible());
        QCOMPARE(m_built, 1);
    }

    void aClosedSingleWindowIsBuiltAnewWhenOpenedAgain()
    {
        WindowRouter router;
        registerScenes(router);
        QPointer<QWidget> first = router.open(WindowID::BridgeSetup);
        first->close();
        // Opened again at once, before the closed one is gone: still a fresh window.
        auto *second = router.open(WindowID::BridgeSetup);
        QVERIFY(second != first.data());
        QCOMPARE(m_built, 2);
        QTRY_VERIFY(first.isNull());
        QCOMPARE(router.windows(WindowID::BridgeSetup), QList<QWidget *>{second});
    }

    void aWindowThatRefusesToCloseStaysTheWindow()
    {
        class Stubborn : public QWidget
        {
        protected:
            void closeEvent(QCloseEvent *event) override { event->ignore(); }
        };
        WindowRouter router;
        router.registerWindow(WindowID::Requests, [] { return new Stubborn; });
        auto *window = router.open(WindowID::Requests);
        QVERIFY(!window->close());
        QCOMPARE(router.open(WindowID::Requests), window);
        QCoreApplication::processEvents();
        QCOMPARE(router.open(WindowID::Requests), window);
    }

    void unknownIdentifiersOpenNothing()
    {
        // Identifiers match exactly.
        QCOMPARE(windowID(QStringLiteral("Requests")), std::nullopt);
        QCOMPARE(windowID(QStringLiteral("requests ")), std::nullopt);
        QCOMPARE(windowID(QStringLiteral("requests")), WindowID::Requests);

        // A window that no scene was registered for opens nothing.
        WindowRouter router;
        router.registerWindow(
            WindowID::Main, [] { return new QWidget; }, true);
        QSignalSpy opened(&router, &WindowRouter::windowOpened);
        QCOMPARE(router.open(WindowID::Requests), nullptr);
        QCOMPARE(router.prepare(WindowID::Requests), nullptr);
        QCOMPARE(opened.count(), 0);
        QCOMPARE(router.openWindowCount(), 0);
    }
};

QUILLMAR_TEST(WindowRouterTest)
#include "WindowRouterTest.moc"
