#include "DesktopControl/BrowserView.h"

#include "App/AppComposition.h"
#include "App/ApplicationScreens.h"
#include "App/ScreenRegistry.h"
#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "DesktopControl/BrowserLoginView.h"
#include "DesktopControl/BrowserViewModel.h"
#include "DesktopControl/DesktopState.h"
#include "FakeBridge.h"
#include "Platform/DesktopSystem.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace {
FakeBridge::Reply windowImage()
{
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return FakeBridge::Reply::json(
        {{"image", QString::fromLatin1(png.toBase64())}, {"windowId", 7}, {"width", 800}, {"height", 400}});
}

QPushButton *buttonNamed(QWidget *root, const QString &text)
{
    for (auto *button : root->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}
} // namespace

class BrowserViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<Remote> remote;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        bridge = std::make_unique<FakeBridge>();
        remote = std::make_unique<Remote>(QStringLiteral("p"));
        remote->setEndpoint(bridge->endpoint());
        remote->setToken(QStringLiteral("secret"));
        remote->connectionStateChanged(BridgeConnectionDriver::State::connected());
        bridge->route("POST", "/desktop", windowImage());
    }

    void cleanup()
    {
        remote.reset();
        bridge.reset();
    }

    void theTabIsInstalled()
    {
        ScreenRegistry screens;
        installApplicationScreens(screens);
        ScreenContext context;
        context.client = remote.get();
        std::unique_ptr<QWidget> screen(screens.create(Screen::BrowserView, context));
        QVERIFY(qobject_cast<BrowserView *>(screen.get()));
    }

    // "Enable desktop control" on the installed tab asks the owner through the composition's permission, each
    // time, and the answer is stored.
    void enablingDesktopControlAsksTheOwner_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::newRow("allowed") << true;
        QTest::newRow("refused") << false;
    }
    void enablingDesktopControlAsksTheOwner()
    {
        QFETCH(bool, allow);
        setDesktopControlAllowed(!allow);
        int asked = 0;
        AppComposition composition;
        composition.desktopControl = DesktopControlPermission([&asked, allow] {
            ++asked;
            return allow;
        });
        ScreenRegistry screens;
        installApplicationScreens(screens, composition);
        ScreenContext context;
        context.client = remote.get();
        std::unique_ptr<QWidget> screen(screens.create(Screen::BrowserView, context));
        auto *enable = buttonNamed(screen.get(), QStringLiteral("Enable desktop control"));
        QVERIFY(enable);
        enable->click();
        QCOMPARE(asked, 1);
        QCOMPARE(desktopControlAllowed(), allow);
        enable->click();
        QCOMPARE(asked, 2);
    }

    void refreshShowsTheWindowAndInputRowsFollow()
    {
        BrowserView view(remote.get(), nullptr);
        view.resize(700, 900);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *typeText = buttonNamed(&view, "Type text");
        auto *fillLogin = buttonNamed(&view, "Fill login…");
        QVERIFY(typeText && fillLogin);
        QVERIFY(!typeText->isEnabled());
        QTest::mouseClick(buttonNamed(&view, "Refresh"), Qt::LeftButton);
        QTRY_VERIFY(!remote->desktop().desktopImage().isNull() && !view.model()->working());
        auto *address = view.findChild<QLineEdit *>("address");
        QTest::keyClicks(address, "http://site.example");
        QVERIFY(!fillLogin->isEnabled());
        address->clear();
        QTest::keyClicks(address, "https://site.example  ");
        QVERIFY(fillLogin->isEnabled());

        // A tap in the middle of the shown image clicks the middle of the window.
        auto *image = view.findChild<QWidget *>("liveImage");
        bridge->clearRequests();
        QTest::mouseClick(image, Qt::LeftButton, {}, image->rect().center());
        QTRY_VERIFY(bridge->count("/desktop") >= 1);
        const auto click = bridge->requests("/desktop").first().json();
        QCOMPARE(click.value("action").toString(), QStringLiteral("click"));
        QVERIFY(qAbs(click.value("nx").toDouble() - 0.5) < 0.02);
        QVERIFY(qAbs(click.value("ny").toDouble() - 0.5) < 0.02);
        QTRY_VERIFY(!view.model()->working());
    }

    void theLoginSheetSendsOnceAfterConfirming()
    {
        BrowserView view(remote.get(), nullptr);
        view.resize(700, 900);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        wait(remote->desktop().desktop({{"action", "screenshot"}}));
        view.model()->setUrl("https://site.example/login?x=1");
        QTest::mouseClick(buttonNamed(&view, "Fill login…"), Qt::LeftButton);
        QTRY_VERIFY(view.loginView() && view.loginView()->isVisible());
        auto *sheet = view.loginView();
        QVERIFY(!sheet->fillButton()->isEnabled());
        QTest::keyClicks(sheet->usernameField(), "ann");
        QTest::keyClicks(sheet->passwordField(), "pw");
        QVERIFY(sheet->fillButton()->isEnabled());
        bridge->clearRequests();
        QTest::mouseClick(sheet->fillButton(), Qt::LeftButton);
        QTRY_VERIFY(sheet->confirmation());
        QCOMPARE(sheet->confirmation()->text(),
                 QStringLiteral("Send this username and password to the paired computer for site.example?"));
        QCOMPARE(bridge->count("/desktop"), 0);
        QTest::mouseClick(buttonNamed(sheet->confirmation(), "Fill fields without submitting"), Qt::LeftButton);
        QTRY_VERIFY(!view.loginView());
        QTRY_COMPARE(view.findChild<QLabel *>("notice")->text(), BrowserViewModel::filledNotice);
        const auto fill = bridge->requests("/desktop").first().json();
        QCOMPARE(fill.value("action").toString(), QStringLiteral("browser-fill-login"));
        QCOMPARE(fill.value("username").toString(), QStringLiteral("ann"));
        QCOMPARE(fill.value("password").toString(), QStringLiteral("pw"));
        QVERIFY(!view.model()->login());
    }
};

QUILLMAR_TEST(BrowserViewTest)
#include "BrowserViewTest.moc"
