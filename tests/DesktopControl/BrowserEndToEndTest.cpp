#include "DesktopControl/BrowserView.h"

#include "BridgeClient/Remote.h"
#include "DesktopControl/BrowserViewModel.h"
#include "DesktopControl/DesktopState.h"
#include "DesktopTestWindow.h"
#include "Platform/UserDefaults.h"
#include "Platform/X11DesktopSystem.h"
#include "DesktopSession.h"
#include "PrivateSessionBus.h"
#include "StandInClient.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "XvfbDisplay.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <memory>
#include <optional>

namespace {
// Sets (or, with nothing, removes) one variable of this process's environment until the end of the scope.
class ScopedVariable
{
public:
    ScopedVariable(const char *name, const std::optional<QByteArray> &value)
        : m_name(name), m_old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        set(value);
    }
    ~ScopedVariable() { set(m_old); }
    Q_DISABLE_COPY_MOVE(ScopedVariable)

private:
    void set(const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
    }

    const char *m_name;
    std::optional<QByteArray> m_old;
};

QPushButton *buttonNamed(QWidget *root, const QString &text)
{
    for (auto *button : root->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Where the live image shows the window inside its widget, fitted and centred as the tab draws it.
QRectF shownRect(QWidget *image, double aspect)
{
    const auto fitted = BrowserViewModel::imageFit(QSizeF(image->size()), aspect);
    return {QPointF((image->width() - fitted.width()) / 2, (image->height() - fitted.height()) / 2), fitted};
}

// The last left-button press the test window reported, in its own coordinates.
std::optional<QPointF> lastPress(DesktopTestWindow &window)
{
    static const QRegularExpression press(QStringLiteral("^press (\\S+) (\\S+) 1$"));
    std::optional<QPointF> found;
    for (const auto &line : window.lines()) {
        const auto match = press.match(line);
        if (match.hasMatch())
            found = QPointF(match.captured(1).toDouble(), match.captured(2).toDouble());
    }
    return found;
}
} // namespace

// The Browser tab, clicked and typed into, against the stand-in bridge whose desktop actions run the
// built program on a private X display, where the test window stands in for the desktop application.
class BrowserEndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<XvfbDisplay> m_display;
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<StandInBridge> m_bridge;
    std::unique_ptr<Remote> m_client;
    std::unique_ptr<BrowserView> m_view;

    // The bridge, a client connected to it and the tab on that client, shown. The bridge takes the test's
    // environment as it starts, so the display, the bus and the application's class are set for that moment.
    void openTab()
    {
        {
            ScopedVariable executable("QUILLMAR_APP_EXECUTABLE", QUILLMAR_EXECUTABLE);
            ScopedVariable display("DISPLAY", m_display->name().toUtf8());
            ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
            ScopedVariable application(X11DesktopSystem::applicationClassVariable, "QuillmarTestWindow");
            ScopedVariable session("XDG_SESSION_TYPE", std::nullopt);
            m_bridge = std::make_unique<StandInBridge>();
            QVERIFY2(m_bridge->start(), qPrintable(m_bridge->output()));
        }
        m_client = standInClient(QStringLiteral("host"), *m_bridge);
        QTRY_VERIFY(m_client->connected());
        m_view = std::make_unique<BrowserView>(m_client.get(), nullptr);
        m_view->resize(700, 900);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }

    void refresh()
    {
        auto *refresh = buttonNamed(m_view.get(), "Refresh");
        QVERIFY(refresh);
        QTRY_VERIFY(!m_view->model()->working());
        QTest::mouseClick(refresh, Qt::LeftButton);
        QVERIFY(m_view->model()->working());
        QTRY_VERIFY(!m_view->model()->working());
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (const auto skipped = startDesktopSession(m_display, m_bus))
            QSKIP(qPrintable(*skipped));
    }

    void init()
    {
        TestEnvironment::current()->renew();
        UserDefaults::standard().setBool(QStringLiteral("desktop-control-allowed"), true);
    }

    void cleanup()
    {
        m_view.reset();
        m_client.reset();
        m_bridge.reset();
    }

    void refreshShowsTheWindowATapLandsAndTextArrives()
    {
        DesktopTestWindow window(m_display->name(), {}, m_bus->address());
        window.waitShown();
        openTab();
        if (QTest::currentTestFailed())
            return;

        // The accessibility bus can answer only a moment after the window shows.
        auto &desktop = m_client->desktop();
        QTRY_VERIFY((refresh(), !desktop.desktopImage().isNull()));
        QVERIFY(m_view->findChild<QLabel *>("notice")->text().isEmpty());
        const auto shot = desktop.desktopImage();
        QCOMPARE(desktop.desktopAspect(), 1000.0 / 700.0);
        QVERIFY(qAbs(double(shot.width()) / shot.height() - 1000.0 / 700.0) < 0.01);
        // The window's top right block is green, and so is the tab's picture of it.
        QCOMPARE(shot.pixelColor(shot.width() * 3 / 4, shot.height() / 4), QColor(0, 255, 0));
        auto *image = m_view->findChild<QWidget *>("liveImage");
        QVERIFY(image);
        const auto shown = shownRect(image, desktop.desktopAspect());
        QVERIFY(shown.width() > 100 && shown.height() > 100);
        const auto drawn = image->grab().toImage();
        const auto greenPoint = shown.topLeft() + QPointF(shown.width() * 0.75, shown.height() * 0.25);
        QCOMPARE(drawn.pixelColor(greenPoint.toPoint()), QColor(0, 255, 0));
        const auto redPoint = shown.topLeft() + QPointF(shown.width() * 0.25, shown.height() * 0.25);
        QCOMPARE(drawn.pixelColor(redPoint.toPoint()), QColor(255, 0, 0));

        // A tap at a fifth across and a little below the top lands there in the window.
        const auto tap = (shown.topLeft() + QPointF(shown.width() * 0.2, shown.height() * 0.15)).toPoint();
        const auto fraction = QPointF((tap.x() - shown.left()) / shown.width(), (tap.y() - shown.top()) / shown.height());
        QTest::mouseClick(image, Qt::LeftButton, {}, tap);
        QVERIFY(m_view->model()->working());
        QTRY_VERIFY(lastPress(window).has_value());
        const auto press = *lastPress(window);
        QVERIFY2(qAbs(press.x() - fraction.x() * 1000) <= 1.5 && qAbs(press.y() - fraction.y() * 700) <= 1.5,
                 qPrintable(window.lines().join(u'\n')));
        QTRY_VERIFY(!m_view->model()->working());
        QVERIFY(m_view->findChild<QLabel *>("notice")->text().isEmpty());

        // Text beyond Latin-1 arrives as typed.
        const auto text = QString::fromUtf8("é Ж 中");
        auto *typeText = buttonNamed(m_view.get(), "Type text");
        QVERIFY(typeText);
        QVERIFY(!typeText->isEnabled());
        m_view->findChild<QPlainTextEdit *>("typedText")->setPlainText(text);
        QCOMPARE(m_view->model()->text(), text);
        QVERIFY(typeText->isEnabled());
        QTest::mouseClick(typeText, Qt::LeftButton);
        QTRY_COMPARE(window.typed(), text);
        QTRY_VERIFY(!m_view->model()->working());
        QCOMPARE(m_view->findChild<QLabel *>("notice")->text(), QString());
    }

    void withoutTheOptInTheTabSaysSo()
    {
        UserDefaults::standard().setBool(QStringLiteral("desktop-control-allowed"), false);
        DesktopTestWindow window(m_display->name(), {}, m_bus->address());
        window.waitShown();
        openTab();
        if (QTest::currentTestFailed())
            return;
        refresh();
        auto *notice = m_view->findChild<QLabel *>("notice");
        QTRY_VERIFY2(notice->text().startsWith("Allow desktop control"), qPrintable(notice->text()));
        QVERIFY(notice->isVisible());
        QVERIFY(m_client->desktop().desktopImage().isNull());
        QVERIFY(!buttonNamed(m_view.get(), "Type text")->isEnabled());
        QVERIFY(window.lines().filter("press").isEmpty());
    }
};

QUILLMAR_TEST(BrowserEndToEndTest)
#include "BrowserEndToEndTest.moc"
