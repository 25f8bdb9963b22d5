#include "App/PendingBanner.h"
#include "Kit/Badge.h"
#include "Kit/Icons.h"
#include "Kit/MessageLine.h"
#include "Kit/NavigationStack.h"
#include "Kit/Theme.h"
#include "Kit/Toggle.h"
#include "TestRegistry.h"

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

class WidgetKitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void themeColorsHoldTheirDecimalComponents_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<double>("red");
        QTest::addColumn<double>("green");
        QTest::addColumn<double>("blue");
        QTest::newRow("window background") << Theme::windowBackgroundColor() << 0.025 << 0.035 << 0.065;
        QTest::newRow("card") << Theme::cardColor() << 0.055 << 0.075 << 0.115;
        QTest::newRow("blue") << Theme::blueColor() << 0.15 << 0.48 << 1.0;
        QTest::newRow("amber") << Theme::amberColor() << 0.91 << 0.72 << 0.32;
    }

    void themeColorsHoldTheirDecimalComponents()
    {
        QFETCH(QColor, color);
        QFETCH(double, red);
        QFETCH(double, green);
        QFETCH(double, blue);
        // 16 bits a channel: within one step of the decimal value, not a rounded 8-bit value.
        const double step = 1.0 / 65535;
        QVERIFY(std::abs(color.redF() - red) <= step);
        QVERIFY(std::abs(color.greenF() - green) <= step);
        QVERIFY(std::abs(color.blueF() - blue) <= step);
        QCOMPARE(color.alphaF(), 1.0f);
        QCOMPARE(color.spec(), QColor::Rgb);
    }

    void messageLineShowsOnlyPlainTextAndHidesWhenEmpty()
    {
        QWidget window;
        auto *line = new MessageLine(&window);
        window.show();
        QVERIFY(!line->isVisible());

        line->setError(QStringLiteral("<b>Bridge</b> refused the request."));
        QVERIFY(line->isVisible());
        QCOMPARE(line->textFormat(), Qt::PlainText);
        QCOMPARE(line->kind(), MessageLine::Kind::Error);

        line->setStatus(QStringLiteral("Connecting…"));
        QCOMPARE(line->kind(), MessageLine::Kind::Status);
        line->clear();
        QVERIFY(!line->isVisible());
    }

    void messageLineDrawsEachKindInItsColour_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QColor>("color");
        QTest::newRow("status") << int(MessageLine::Kind::Status) << Theme::secondaryTextColor();
        QTest::newRow("warning") << int(MessageLine::Kind::Warning) << Theme::warningColor();
        QTest::newRow("error") << int(MessageLine::Kind::Error) << Theme::errorColor();
    }

    void messageLineDrawsEachKindInItsColour()
    {
        QFETCH(int, kind);
        QFETCH(QColor, color);
        MessageLine line;
        const auto text = QStringLiteral("Installed, but could not connect.");
        switch (MessageLine::Kind(kind)) {
        case MessageLine::Kind::Status:
            line.setStatus(text);
            break;
        case MessageLine::Kind::Warning:
            line.setWarning(text);
            break;
        case MessageLine::Kind::Error:
            line.setError(text);
            break;
        }
        QCOMPARE(int(line.kind()), kind);
        QCOMPARE(line.palette().color(line.foregroundRole()), color);
        QVERIFY(line.textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    // A label inside a button draws with the button's text role: the banner's row must still be amber.
    void theBannerRowIsAmber()
    {
        PendingBanner banner;
        banner.present(QStringLiteral("hand.raised.fill"), QStringLiteral("1 request(s) need your response"),
                       QStringLiteral("Review 1 pending requests"));
        const auto labels = banner.findChildren<QLabel *>();
        QVERIFY(!labels.isEmpty());
        for (const auto *label : labels)
            QCOMPARE(label->palette().color(label->foregroundRole()), Theme::amberColor());
    }

    void badgeHidesAtZero()
    {
        QWidget window;
        auto *badge = new Badge(&window);
        window.show();
        badge->setCount(3);
        QVERIFY(badge->isVisible());
        QCOMPARE(badge->text(), QStringLiteral("3"));
        badge->setCount(0);
        QVERIFY(!badge->isVisible());
        badge->setCount(-2);
        QVERIFY(!badge->isVisible());
    }

    void toggleSwitchesOnClickAnywhereOnIt()
    {
        Toggle toggle(QStringLiteral("Open Quillmar in full screen"));
        toggle.resize(toggle.sizeHint());
        toggle.show();
        QSignalSpy toggled(&toggle, &QAbstractButton::toggled);
        QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(4, toggle.height() / 2));
        QVERIFY(toggle.isChecked());
        QTest::keyClick(&toggle, Qt::Key_Space);
        QVERIFY(!toggle.isChecked());
        QCOMPARE(toggled.count(), 2);
    }

    void navigationStackGoesBackAndDeletesPoppedScreens()
    {
        NavigationStack stack(new QLabel(QStringLiteral("root")), QStringLiteral("Bridges"));
        stack.show();
        QVERIFY(!stack.backAction()->isEnabled());

        QPointer<QWidget> detail = new QLabel(QStringLiteral("detail"));
        stack.push(detail, QStringLiteral("This machine"));
        QCOMPARE(stack.depth(), 2);
        QCOMPARE(stack.current(), detail.data());
        QVERIFY(stack.backAction()->isEnabled());

        stack.backAction()->trigger();
        QCOMPARE(stack.depth(), 1);
        QTRY_VERIFY(detail.isNull());

        // Back on the root does nothing.
        stack.pop();
        QCOMPARE(stack.depth(), 1);
    }

    void iconsMapSymbolsAndAlwaysDrawSomething_data()
    {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("freedesktop");
        QTest::newRow("folder") << "folder"
                                << "folder";
        QTest::newRow("tray") << "tray.full"
                              << "mail-folder-inbox";
        QTest::newRow("menu bar") << "point.3.connected.trianglepath.dotted"
                                  << "network-workgroup";
        QTest::newRow("unknown") << "no.such.symbol" << QString();
    }

    void iconsMapSymbolsAndAlwaysDrawSomething()
    {
        QFETCH(QString, symbol);
        QFETCH(QString, freedesktop);
        QCOMPARE(Icons::freedesktopName(symbol), freedesktop);
        const auto image = Icons::symbol(symbol, Qt::white).pixmap(32, 32).toImage();
        QVERIFY(!image.isNull());
        bool painted = false;
        for (int y = 0; y < image.height() && !painted; ++y) {
            for (int x = 0; x < image.width() && !painted; ++x)
                painted = qAlpha(image.pixel(x, y)) > 0;
        }
        QVERIFY(painted);
    }
};

QUILLMAR_TEST(WidgetKitTest)
#include "WidgetKitTest.moc"
