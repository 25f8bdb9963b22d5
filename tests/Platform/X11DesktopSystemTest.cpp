#include "Platform/X11DesktopSystem.h"

#include "DesktopTestWindow.h"
#include "DesktopSession.h"
#include "PrivateSessionBus.h"
#include "TestRegistry.h"
#include "XvfbDisplay.h"

#include <QTest>
#include <memory>
#include <signal.h>

using namespace std::chrono_literals;

namespace {
// The test window's client area on the root window, as it asks for it without a window manager.
const QRect area(50, 40, 1000, 700);
} // namespace

class X11DesktopSystemTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<XvfbDisplay> m_display;
    std::unique_ptr<PrivateSessionBus> m_bus;

    // The test window's window as the system lists it, once it is shown.
    std::optional<DesktopWindow> shownWindow(X11DesktopSystem &system, qint64 pid)
    {
        std::optional<DesktopWindow> found;
        const auto listed = [&] {
            const auto windows = system.windows(pid);
            for (const auto &window : windows) {
                if (window.frame.toRect() == area)
                    found = window;
            }
            return found.has_value();
        };
        if (!QTest::qWaitFor(listed, TestWait::hang))
            return std::nullopt;
        return found;
    }

    void moveThePointerAway(X11DesktopSystem &system) { system.scroll(QPointF(1900, 1060), 0); }

private Q_SLOTS:
    void initTestCase()
    {
        if (const auto skipped = startDesktopSession(m_display, m_bus))
            QSKIP(qPrintable(*skipped));
        qputenv("DISPLAY", m_display->name().toLatin1());
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toLatin1());
        qputenv(X11DesktopSystem::applicationClassVariable, "QuillmarTestWindow");
        qunsetenv("XDG_SESSION_TYPE");
    }

    void findsTheApplicationAndItsWindow()
    {
        DesktopTestWindow window(m_display->name(), {});
        window.waitShown();
        X11DesktopSystem system(true);
        QVERIFY(system.hasX11Session());
        QTRY_VERIFY(system.desktopApplication().has_value());
        const auto application = *system.desktopApplication();
        QCOMPARE(application.pid, window.pid());
        QCOMPARE(application.contentsPath, QFileInfo(QStringLiteral(QUILLMAR_DESKTOP_TEST_WINDOW)).absolutePath());
        const auto shown = shownWindow(system, window.pid());
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("Codex test"));
        QVERIFY(shown->normal);
    }

    void capturesThePixelsEvenWhereCovered()
    {
        DesktopTestWindow window(m_display->name(), {});
        window.waitShown();
        X11DesktopSystem system(true);
        const auto shown = shownWindow(system, window.pid());
        QVERIFY(shown);
        moveThePointerAway(system);
        // The window paints in its own time after it is shown.
        QTRY_COMPARE(system.capture(*shown, area.size()).pixelColor(100, 100), QColor(255, 0, 0));
        const auto whole = system.capture(*shown, area.size());
        QCOMPARE(whole.size(), area.size());
        QCOMPARE(whole.pixelColor(100, 100), QColor(255, 0, 0));
        QCOMPARE(whole.pixelColor(900, 100), QColor(0, 255, 0));
        QCOMPARE(whole.pixelColor(100, 400), QColor(0, 0, 255));
        QCOMPARE(whole.pixelColor(900, 400), QColor(255, 255, 0));
        QCOMPARE(system.capture(*shown, QSize(1400, 979)).size(), QSize(1400, 979));

        // Another program's window over the red block: the capture still shows red there.
        DesktopTestWindow cover(m_display->name(),
                                {"--class", "Other", "--x", "100", "--y", "100", "--width", "400", "--height", "300"});
        cover.waitShown();
        QTest::qWait(300); // the cover maps and paints in its own process
        const auto covered = system.capture(*shown, area.size());
        QCOMPARE(covered.pixelColor(100, 150), QColor(255, 0, 0));
    }

    void inputArrivesWhereAndAsSent()
    {
        DesktopTestWindow window(m_display->name(), {});
        window.waitShown();
        X11DesktopSystem system(true);
        const auto shown = shownWindow(system, window.pid());
        QVERIFY(shown);
        system.raise(*shown);
        QTRY_COMPARE(system.frontmostPid(), std::optional<qint64>(window.pid()));

        system.click(QPointF(area.x() + 200, area.y() + 105));
        QTRY_VERIFY(window.hasLine(QStringLiteral("press 200 105 1")));

        system.scroll(QPointF(area.x() + 500, area.y() + 300), 120);
        QTRY_COMPARE(window.lines().filter(QStringLiteral("wheel 120")).size(), 3);
        system.scroll(QPointF(area.x() + 500, area.y() + 300), -50);
        QTRY_VERIFY(window.hasLine(QStringLiteral("wheel -120")));

        const auto text = QString::fromUtf8("aZ é Ж 中 😀!");
        QVERIFY(system.typeText(text));
        QTRY_COMPARE(window.typed(), text);

        system.pressKey(DesktopSystem::Key::Return);
        QTRY_VERIFY(window.hasLine(QStringLiteral("key %1 0").arg(int(Qt::Key_Return))));
        system.pressKey(DesktopSystem::Key::SelectAll);
        QTRY_VERIFY(window.hasLine(QStringLiteral("key %1 %2").arg(int(Qt::Key_A)).arg(int(Qt::ControlModifier))));
        system.pressKey(DesktopSystem::Key::Delete);
        QTRY_VERIFY(window.hasLine(QStringLiteral("key %1 0").arg(int(Qt::Key_Backspace))));
    }

    void aWindowThatKeepsTheFocusStaysInFront()
    {
        DesktopTestWindow window(m_display->name(), {});
        window.waitShown();
        DesktopTestWindow other(m_display->name(),
                                {"--class", "Other", "--steal-focus", "--x", "1200", "--width", "400"});
        other.waitShown();
        X11DesktopSystem system(true);
        const auto shown = shownWindow(system, window.pid());
        QVERIFY(shown);
        QTRY_COMPARE(system.frontmostPid(), std::optional<qint64>(other.pid()));
        system.raise(*shown);
        system.pause(180ms);
        QCOMPARE(system.frontmostPid(), std::optional<qint64>(other.pid()));
    }

    void quitAsksTheWindowToClose_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ends");
        QTest::newRow("closes") << QStringList{} << true;
        QTest::newRow("refuses") << QStringList{"--refuse-close"} << false;
    }

    void quitAsksTheWindowToClose()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, ends);
        DesktopTestWindow window(m_display->name(), arguments);
        window.waitShown();
        X11DesktopSystem system(true);
        QVERIFY(shownWindow(system, window.pid()));
        QVERIFY(system.requestQuit(window.pid()));
        QTRY_VERIFY(window.hasLine(QStringLiteral("close")));
        if (ends) {
            QVERIFY(window.ended());
        } else {
            QTest::qWait(200);
            QVERIFY(system.isRunning(window.pid()));
        }
    }

    void readsControlsOverTheAccessibilityBus()
    {
        if (m_bus->address().isEmpty())
            QSKIP("no session bus");
        DesktopTestWindow window(m_display->name(), {}, m_bus->address());
        window.waitShown();
        X11DesktopSystem system(true);
        QTRY_VERIFY(system.accessibilityBusAnswers());
        std::optional<AccessibleElement> sendButton;
        bool composer = false;
        const auto find = [&] {
            const auto windows = system.accessibleWindows(window.pid());
            if (!windows || windows->isEmpty())
                return false;
            for (auto stack = *windows; !stack.isEmpty();) {
                const auto element = stack.takeLast();
                const auto role = system.attribute(element, "AXRole").toString();
                if (role == QLatin1String("AXButton") && system.attribute(element, "AXTitle") == QVariant("Send"))
                    sendButton = element;
                if (role == QLatin1String("AXTextArea"))
                    composer = true;
                stack.append(system.attribute(element, "AXChildren").value<QList<AccessibleElement>>());
            }
            return sendButton.has_value();
        };
        QTRY_VERIFY(find());
        QVERIFY(composer);
        QCOMPARE(system.attribute(*sendButton, "AXEnabled"), QVariant(true));
        QCOMPARE(system.attribute(*sendButton, "AXNoSuchThing"), QVariant());
        QVERIFY(system.perform(*sendButton, "AXPress"));

        // A missing interface is an answer; a call that times out is not, and it is counted.
        const auto answered = system.unansweredCalls();
        QCOMPARE(system.attribute(*sendButton, "AXURL"), QVariant());
        QCOMPARE(system.unansweredCalls(), answered);
        system.setMessagingTimeout(200ms);
        QCOMPARE(::kill(pid_t(window.pid()), SIGSTOP), 0);
        const auto title = system.attribute(*sendButton, "AXTitle");
        QCOMPARE(::kill(pid_t(window.pid()), SIGCONT), 0);
        QCOMPARE(title, QVariant());
        QCOMPARE(system.unansweredCalls(), answered + 1);
        QTRY_COMPARE(system.attribute(*sendButton, "AXTitle"), QVariant("Send"));
    }
};

QUILLMAR_TEST(X11DesktopSystemTest)
#include "X11DesktopSystemTest.moc"
