#include "DesktopTestWindow.h"
#include "Platform/UserDefaults.h"
#include "DesktopSession.h"
#include "PrivateSessionBus.h"
#include "TestRegistry.h"
#include "XvfbDisplay.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <memory>
#include <sys/stat.h>

class CodexUIEndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<XvfbDisplay> m_display;
    std::unique_ptr<PrivateSessionBus> m_bus;

    CodexUIRun run(const QJsonObject &request) { return runCodexUI(*m_display, *m_bus, request); }

    // The writer proof of one session file as it is now.
    static QJsonArray writerProof()
    {
        const auto folder = QDir::home().filePath(QStringLiteral(".codex/sessions"));
        QDir().mkpath(folder);
        const auto path = QDir(folder).filePath(QStringLiteral("rollout.jsonl"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("{}\n") != 3)
            return {};
        file.close();
        struct stat attributes
        {
        };
        ::stat(QFile::encodeName(path).constData(), &attributes);
        return {QJsonObject{{"path", path},
                            {"size", 3},
                            {"modified", double(attributes.st_mtim.tv_sec) + attributes.st_mtim.tv_nsec / 1e9}}};
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (const auto skipped = startDesktopSession(m_display, m_bus))
            QSKIP(qPrintable(*skipped));
    }

    void init() { UserDefaults::standard().setBool(QStringLiteral("desktop-control-allowed"), true); }

    void withoutTheOwnersOptInNothingIsCaptured()
    {
        UserDefaults::standard().setBool(QStringLiteral("desktop-control-allowed"), false);
        DesktopTestWindow window(m_display->name(), {});
        window.waitShown();
        const auto status = run({{"action", "status"}});
        QCOMPARE(status.status, 0);
        QCOMPARE(status.reply.value("screenRecording"), QJsonValue(false));
        QCOMPARE(status.reply.value("codexRunning"), QJsonValue(true));
        QVERIFY(run({}).reply.value("error").toString().startsWith("Allow desktop control"));
    }

    void capturesAndDrivesTheWindow()
    {
        DesktopTestWindow window(m_display->name(), {}, m_bus->address());
        window.waitShown();
        QTRY_COMPARE(run({{"action", "status"}}).reply,
                     (QJsonObject{{"screenRecording", true}, {"accessibility", true}, {"codexRunning", true}}));

        QTRY_VERIFY(!run({{"action", "screenshot"}}).reply.value("image").toString().isEmpty());
        const auto shot = run({{"action", "screenshot"}});
        QCOMPARE(shot.status, 0);
        QVERIFY(!shot.output.endsWith('\n'));
        QCOMPARE(shot.reply.value("title"), QJsonValue("Codex test"));
        QCOMPARE(shot.reply.value("width"), QJsonValue(1000));
        QCOMPARE(shot.reply.value("height"), QJsonValue(700));
        QCOMPARE(shot.reply.value("x"), QJsonValue(50));
        QCOMPARE(shot.reply.value("y"), QJsonValue(40));
        QImage image;
        QVERIFY(image.loadFromData(QByteArray::fromBase64(shot.reply.value("image").toString().toLatin1()), "PNG"));
        QCOMPARE(image.size(), QSize(1400, 979));
        QCOMPARE(image.pixelColor(1300, 100), QColor(0, 255, 0));

        const auto frame = QJsonObject{
            {"windowId", shot.reply.value("windowId")}, {"x", 50}, {"y", 40}, {"width", 1000}, {"height", 700}};
        auto click = frame;
        click.insert("action", "click");
        click.insert("nx", 0.2);
        click.insert("ny", 0.15);
        QCOMPARE(run(click).reply, (QJsonObject{{"ok", true}}));
        QTRY_VERIFY(window.hasLine("press 200 105 1"));

        const auto text = QString::fromUtf8("é Ж 中 😀");
        QCOMPARE(run({{"action", "type"}, {"text", text}, {"passive", true}}).reply, (QJsonObject{{"ok", true}}));
        QTRY_COMPARE(window.typed(), text);

        QCOMPARE(run({{"action", "scroll"}, {"dy", -100}, {"passive", true}}).reply, (QJsonObject{{"ok", true}}));
        QTRY_COMPARE(window.lines().filter("wheel -120").size(), 2);
    }

    void anotherWindowKeepingTheFocusGetsNothing()
    {
        DesktopTestWindow window(m_display->name(), {});
        window.waitShown();
        DesktopTestWindow other(m_display->name(),
                                {"--class", "Other", "--steal-focus", "--x", "1100", "--width", "500"});
        other.waitShown();
        QCOMPARE(run({{"action", "click"}, {"nx", 0.5}, {"ny", 0.5}}).reply,
                 (QJsonObject{{"error", "Codex could not be focused. Try again."}}));
        QVERIFY(window.lines().filter("press").isEmpty());
    }

    void quitsOnlyWhenIdle()
    {
        DesktopTestWindow window(m_display->name(), {}, m_bus->address());
        window.waitShown();
        const auto pid = window.pid();
        QTRY_COMPARE(
            run({{"action", "idle-status"}}).reply,
            (QJsonObject{{"running", true}, {"pid", pid}, {"idle", true}, {"message", "Desktop UI appears idle"}}));
        QCOMPARE(run({{"action", "quit-idle"}, {"expectedPid", pid + 1}, {"files", writerProof()}}).reply,
                 (QJsonObject{{"closed", false}, {"message", "Codex process changed; keeping it open."}}));
        QCOMPARE(run({{"action", "quit-idle"}, {"expectedPid", pid}, {"files", writerProof()}}).reply,
                 (QJsonObject{{"closed", true}}));
        QVERIFY(window.ended());
    }

    void aBusyWindowStaysOpen()
    {
        DesktopTestWindow window(m_display->name(), {"--busy"}, m_bus->address());
        window.waitShown();
        QTRY_COMPARE(run({{"action", "quit-idle"}, {"expectedPid", window.pid()}, {"files", writerProof()}}).reply,
                     (QJsonObject{{"closed", false}, {"message", "Codex has active work controls; keeping it open."}}));
        QVERIFY(window.running());
    }

    void reviewsAndConfirmsTheQuitPopup()
    {
        DesktopTestWindow window(m_display->name(), {"--dialog"}, m_bus->address());
        window.waitShown();
        const QJsonObject review{{"action", "quit-dialog"}, {"expectedPid", window.pid()}};
        QTRY_VERIFY(run(review).reply.contains("dialog"));
        const auto dialog = run(review).reply.value("dialog").toObject();
        QCOMPARE(dialog.value("title"), QJsonValue("Quit Codex?"));
        QVERIFY(dialog.value("text").toString().contains("A task is still running."));
        const auto buttons = dialog.value("buttons").toArray().toVariantList();
        QVERIFY(buttons.contains(QVariant("Quit")));
        const auto confirm = run({{"action", "confirm-quit-dialog"},
                                  {"expectedPid", window.pid()},
                                  {"dialogToken", dialog.value("token")},
                                  {"buttonIndex", int(buttons.indexOf(QVariant("Quit")))},
                                  {"files", writerProof()}});
        QCOMPARE(confirm.reply, (QJsonObject{{"closed", true}, {"pressed", true}}));
        QVERIFY(window.hasLine("pressed Quit"));
    }
};

QUILLMAR_TEST(CodexUIEndToEndTest)
#include "CodexUIEndToEndTest.moc"
