#include "DesktopControl/HelperMode.h"

#include "FakeDesktopSystem.h"
#include "TestRegistry.h"

#include <QJsonDocument>
#include <QTest>
#include <unistd.h>

namespace {
// Runs the mode with `input` on a pipe as its standard input; what it wrote on its standard output.
QByteArray runMode(FakeDesktopSystem &system, const QByteArray &input, int *status = nullptr)
{
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0)
        qFatal("pipe");
    if (::write(in[1], input.constData(), size_t(input.size())) != input.size())
        qFatal("write");
    ::close(in[1]);
    const auto result = DesktopControl::runHelperMode(system, in[0], out[1]);
    if (status)
        *status = result;
    ::close(in[0]);
    ::close(out[1]);
    QByteArray output;
    char buffer[4096];
    for (ssize_t count; (count = ::read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, count);
    ::close(out[0]);
    return output;
}

QJsonObject object(const QByteArray &bytes)
{
    const auto document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        qWarning() << "not an object:" << bytes;
    return document.object();
}

FakeDesktopSystem desktopWithWindow()
{
    FakeDesktopSystem system;
    system.windowList = {FakeDesktopSystem::window(7, QStringLiteral("Codex"), {10, 20, 800, 600})};
    return system;
}
} // namespace

class HelperModeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyOutcomeIsOneObjectWithStatusZero_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("empty input") << QByteArray() << QStringList{"error"};
        QTest::newRow("not JSON") << QByteArray("{\"action\":") << QStringList{"error"};
        QTest::newRow("a scalar") << QByteArray("12") << QStringList{"error"};
        QTest::newRow("an array is an empty request: a screenshot")
            << QByteArray("[]") << QStringList{"height", "image", "title", "width", "windowId", "x", "y"};
        QTest::newRow("an action that is a number: a screenshot")
            << QByteArray(R"({"action": 3})") << QStringList{"height", "image", "title", "width", "windowId", "x", "y"};
        QTest::newRow("status") << QByteArray(R"({"action":"status"})")
                                << QStringList{"accessibility", "codexRunning", "screenRecording"};
    }

    void everyOutcomeIsOneObjectWithStatusZero()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, keys);
        auto system = desktopWithWindow();
        int status = -1;
        const auto output = runMode(system, input, &status);
        QCOMPARE(status, 0);
        QVERIFY(!output.endsWith('\n'));
        QVERIFY2(!output.contains(": ") && !output.contains(", "), output.constData());
        auto found = object(output).keys();
        found.sort();
        QCOMPARE(found, keys);
    }

    void statusNeedsNeitherPermissionNorApplication()
    {
        FakeDesktopSystem system;
        system.allowed = false;
        system.application.reset();
        const auto reply = object(DesktopControl::answer(R"({"action":"status"})", system));
        QCOMPARE(reply, (QJsonObject{{"screenRecording", false}, {"accessibility", false}, {"codexRunning", false}}));
    }

    void statusReportsEachPermission_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("x11");
        QTest::addColumn<bool>("bus");
        QTest::addColumn<bool>("screenRecording");
        QTest::addColumn<bool>("accessibility");
        QTest::newRow("opted in, X11, bus") << true << true << true << true << true;
        QTest::newRow("not opted in") << false << true << true << false << false;
        QTest::newRow("Wayland: no capture, controls still readable") << true << false << true << false << true;
        QTest::newRow("no accessibility bus") << true << true << false << true << false;
    }

    void statusReportsEachPermission()
    {
        QFETCH(bool, allowed);
        QFETCH(bool, x11);
        QFETCH(bool, bus);
        QFETCH(bool, screenRecording);
        QFETCH(bool, accessibility);
        FakeDesktopSystem system;
        system.allowed = allowed;
        system.x11 = x11;
        system.bus = bus;
        const auto reply = object(DesktopControl::answer(R"({"action":"status"})", system));
        QCOMPARE(reply.value("screenRecording").toBool(), screenRecording);
        QCOMPARE(reply.value("accessibility").toBool(), accessibility);
        QCOMPARE(reply.value("codexRunning").toBool(), true);
    }

    void anUnlistedActionFailsWithoutMovingAnything()
    {
        auto system = desktopWithWindow();
        system.x11 = false;
        const QByteArray request(R"({"action":"dance"})");
        QVERIFY(object(DesktopControl::answer(request, system)).value("error").toString().contains("X11"));

        system.x11 = true;
        QCOMPARE(object(DesktopControl::answer(request, system)),
                 (QJsonObject{{"error", "Unknown Codex control action"}}));
        QCOMPARE(system.events, QStringList());
    }

    void errorsOfTheActionsCarryTheirDomain()
    {
        const auto failure = DesktopControl::error(QStringLiteral("Codex is not running."));
        QCOMPARE(failure.domain(), QStringLiteral("Quillmar"));
        QCOMPARE(failure.code(), 1);
        QCOMPARE(failure.localizedDescription(), QStringLiteral("Codex is not running."));
    }
};

QUILLMAR_TEST(HelperModeTest)
#include "HelperModeTest.moc"
