#include "DesktopControl/WindowCapture.h"

#include "DesktopControl/HelperMode.h"
#include "FakeDesktopSystem.h"
#include "TestRegistry.h"

#include <QJsonDocument>
#include <QTest>

namespace {
QJsonObject run(FakeDesktopSystem &system, const QJsonObject &request)
{
    return QJsonDocument::fromJson(DesktopControl::answer(QJsonDocument(request).toJson(), system)).object();
}

const QString noWindow = QStringLiteral("Open the Codex desktop window and its Browser tab on the computer first.");
} // namespace

class WindowCaptureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void imageSizeFollowsTheWindow_data()
    {
        QTest::addColumn<QSizeF>("frame");
        QTest::addColumn<QSize>("image");
        QTest::newRow("700 wide: twice") << QSizeF(700, 400) << QSize(1400, 800);
        QTest::newRow("1000 wide: 1.4, its height cut") << QSizeF(1000, 700) << QSize(1400, 979);
        QTest::newRow("2800 wide: half") << QSizeF(2800, 1600) << QSize(1400, 800);
        QTest::newRow("500 by 300") << QSizeF(500, 300) << QSize(1000, 600);
        QTest::newRow("1161 wide is cut to 1399") << QSizeF(1161, 700) << QSize(1399, 844);
    }

    void imageSizeFollowsTheWindow()
    {
        QFETCH(QSizeF, frame);
        QFETCH(QSize, image);
        QCOMPARE(DesktopControl::captureSize(frame), image);

        FakeDesktopSystem system;
        system.windowList = {FakeDesktopSystem::window(9, "Codex", QRectF(QPointF(5, 6), frame))};
        const auto reply = run(system, {{"passive", true}});
        QImage decoded;
        QVERIFY(decoded.loadFromData(QByteArray::fromBase64(reply.value("image").toString().toLatin1()), "PNG"));
        QCOMPARE(decoded.size(), image);
        QCOMPARE(reply.value("width").toDouble(), frame.width());
        QCOMPARE(reply.value("height").toDouble(), frame.height());
        QCOMPARE(reply.value("x").toDouble(), 5.0);
        QCOMPARE(reply.value("y").toDouble(), 6.0);
        QCOMPARE(reply.value("windowId").toInteger(), 9);
        QCOMPARE(reply.value("title").toString(), QStringLiteral("Codex"));
    }

    void windowChoice_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<qint64>("chosen");
        QTest::addColumn<QString>("failure");
        QTest::newRow("largest") << QJsonObject{{"passive", true}} << qint64(3) << QString();
        QTest::newRow("by number") << QJsonObject{{"windowId", 1}} << qint64(1) << QString();
        QTest::newRow("a number that no candidate has, though others qualify")
            << QJsonObject{{"windowId", 5}} << qint64(0) << noWindow;
        QTest::newRow("a negative number is ignored") << QJsonObject{{"windowId", -1}} << qint64(3) << QString();
        QTest::newRow("a fractional number is ignored") << QJsonObject{{"windowId", 1.5}} << qint64(3) << QString();
        QTest::newRow("a number beyond 32 bits is ignored")
            << QJsonObject{{"windowId", 4294967297.0}} << qint64(3) << QString();
    }

    void windowChoice()
    {
        QFETCH(QJsonObject, request);
        QFETCH(qint64, chosen);
        QFETCH(QString, failure);
        FakeDesktopSystem system;
        auto dialog = FakeDesktopSystem::window(4, "Settings", {0, 0, 2000, 2000});
        dialog.normal = false;
        system.windowList = {FakeDesktopSystem::window(1, "Small", {0, 0, 400, 300}),
                             FakeDesktopSystem::window(5, "Narrow", {0, 0, 250, 900}),
                             FakeDesktopSystem::window(6, "Short", {0, 0, 900, 200}),
                             FakeDesktopSystem::window(8, "", {0, 0, 1900, 1000}),
                             FakeDesktopSystem::window(2, "Untitled", {0, 0, 1900, 1000}),
                             dialog,
                             FakeDesktopSystem::window(3, "Main", {0, 0, 1000, 800}),
                             FakeDesktopSystem::window(10, "Same area, later", {0, 0, 800, 1000})};
        system.windowList[4].title.reset();
        const auto reply = run(system, request);
        if (failure.isEmpty())
            QCOMPARE(reply.value("windowId").toInteger(), chosen);
        else
            QCOMPARE(reply, (QJsonObject{{"error", failure}}));
    }

    void passiveLeavesTheDesktopAlone_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<bool>("broughtForward");
        QTest::newRow("empty request") << QJsonObject() << true;
        QTest::newRow("passive false") << QJsonObject{{"passive", false}} << true;
        QTest::newRow("passive true") << QJsonObject{{"passive", true}} << false;
        QTest::newRow("passive 1") << QJsonObject{{"passive", 1}} << false;
        QTest::newRow("passive as text is absent") << QJsonObject{{"passive", "true"}} << true;
    }

    void passiveLeavesTheDesktopAlone()
    {
        QFETCH(QJsonObject, request);
        QFETCH(bool, broughtForward);
        FakeDesktopSystem system;
        system.windowList = {FakeDesktopSystem::window(3, "Main", {0, 0, 1000, 800})};
        const auto start = system.now();
        QVERIFY(run(system, request).contains("image"));
        QCOMPARE(system.events, broughtForward ? QStringList{"bringForward 4242"} : QStringList());
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(system.now() - start);
        QCOMPARE(qint64(waited.count()), qint64(broughtForward ? 350 : 0));
    }

    void failures_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("message");
        QTest::newRow("not opted in") << false << true
                                      << "Allow desktop control of this computer in Quillmar and sign in to an X11 "
                                         "session, then reopen Quillmar.";
        QTest::newRow("not running") << true << false << "Open Codex on the computer first.";
        QTest::newRow("no window") << true << true << noWindow;
    }

    void failures()
    {
        QFETCH(bool, allowed);
        QFETCH(bool, running);
        QFETCH(QString, message);
        FakeDesktopSystem system;
        system.allowed = allowed;
        if (!running)
            system.application.reset();
        QCOMPARE(run(system, {}), (QJsonObject{{"error", message}}));
    }
};

QUILLMAR_TEST(WindowCaptureTest)
#include "WindowCaptureTest.moc"
