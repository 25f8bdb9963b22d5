#include "DesktopControl/HelperMode.h"
#include "FakeDesktopSystem.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {
QJsonObject run(FakeDesktopSystem &system, const QJsonObject &request)
{
    return QJsonDocument::fromJson(DesktopControl::answer(QJsonDocument(request).toJson(), system)).object();
}

// A window with a composer and a send button; `extra` is added beside them.
void showWindow(FakeDesktopSystem &system, const QVariantHash &extra = {})
{
    system.accessibleRoots = QStringList{"/window"};
    system.addNode("/window", {{"AXRole", "AXWindow"}}, {"/composer", "/send", "/extra"});
    system.addNode("/composer", {{"AXRole", "AXTextArea"}});
    system.addNode("/send", {{"AXRole", "AXButton"}, {"AXTitle", "Send"}});
    system.addNode("/extra", extra);
}

QJsonArray proof()
{
    const auto folder = QDir::home().filePath(".codex/sessions");
    QDir().mkpath(folder);
    const auto path = QDir(folder).filePath("s.jsonl");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("session file");
    file.close();
    struct stat attributes
    {
    };
    ::stat(QFile::encodeName(path).constData(), &attributes);
    return {QJsonObject{{"path", path},
                        {"size", 0},
                        {"modified", double(attributes.st_mtim.tv_sec) + attributes.st_mtim.tv_nsec / 1e9}}};
}

const QJsonObject idle{{"running", true}, {"pid", 4242}, {"idle", true}, {"message", "Desktop UI appears idle"}};
} // namespace

class IdleQuitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statuses_data()
    {
        QTest::addColumn<QVariantHash>("extra");
        QTest::addColumn<QString>("message");
        QTest::newRow("idle") << QVariantHash{{"AXRole", "AXStaticText"}} << QString();
        QTest::newRow("a sheet") << QVariantHash{{"AXRole", "AXSheet"}}
                                 << "Codex has a dialog or approval open; keeping it open.";
        QTest::newRow("a dialog") << QVariantHash{{"AXRole", "AXWindow"}, {"AXSubrole", "AXDialog"}}
                                  << "Codex has a dialog or approval open; keeping it open.";
        QTest::newRow("cancel run in capitals") << QVariantHash{{"AXRole", "AXButton"}, {"AXTitle", "CANCEL RUN"}}
                                                << "Codex has active work controls; keeping it open.";
        QTest::newRow("interrupt in help text")
            << QVariantHash{{"AXRole", "AXButton"}, {"AXHelp", "Interrupting the agent"}}
            << "Codex has active work controls; keeping it open.";
        QTest::newRow("stop inside a longer word") << QVariantHash{{"AXRole", "AXButton"}, {"AXDescription", "Nonstop"}}
                                                   << "Codex has active work controls; keeping it open.";
        QTest::newRow("stop on a label is no control")
            << QVariantHash{{"AXRole", "AXStaticText"}, {"AXTitle", "Stop"}} << QString();
    }

    void statuses()
    {
        QFETCH(QVariantHash, extra);
        QFETCH(QString, message);
        FakeDesktopSystem system;
        showWindow(system, extra);
        const auto status = run(system, {{"action", "idle-status"}});
        const QJsonObject busy{{"running", true}, {"idle", false}, {"message", message}};
        QCOMPARE(status, message.isEmpty() ? idle : busy);
        QCOMPARE(system.messagingTimeout, 2000ms);
    }

    void statusesWithoutACompleteInspection_data()
    {
        QTest::addColumn<int>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("no composer") << 0 << "Codex composer is not inspectable; keeping it open.";
        QTest::newRow("no windows") << 1 << "Codex windows cannot be inspected; keeping it open.";
        QTest::newRow("windows unreadable") << 2 << "Codex windows cannot be inspected; keeping it open.";
        QTest::newRow("too slow") << 3 << "Codex activity inspection was incomplete.";
        QTest::newRow("no permission") << 4 << "Desktop control permission is required to verify Codex is idle.";
    }

    void statusesWithoutACompleteInspection()
    {
        QFETCH(int, setup);
        QFETCH(QString, message);
        FakeDesktopSystem system;
        showWindow(system);
        system.nodes.remove("/composer");
        if (setup == 1)
            system.accessibleRoots = QStringList();
        if (setup == 2)
            system.accessibleRoots.reset();
        if (setup == 3) {
            system.nodes["/composer"] = {{{"AXRole", "AXTextArea"}}, {}};
            system.readTime = 3s;
        }
        if (setup == 4)
            system.bus = false;
        auto status = run(system, {{"action", "idle-status"}});
        if (setup == 0)
            QCOMPARE(status.take("pid"), QJsonValue(4242));
        QCOMPARE(status, (QJsonObject{{"running", true}, {"idle", false}, {"message", message}}));
    }

    void notRunningIsIdleAndClosed()
    {
        FakeDesktopSystem system;
        system.application.reset();
        QCOMPARE(run(system, {{"action", "idle-status"}}), (QJsonObject{{"running", false}, {"idle", true}}));
        QCOMPARE(run(system, {{"action", "quit-idle"}, {"expectedPid", "junk"}}), (QJsonObject{{"closed", true}}));
    }

    void quitIdle_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("pausesUntilGone");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("quitAsked");
        const QJsonObject good{{"action", "quit-idle"}, {"expectedPid", 4242}, {"files", QJsonValue::Null}};
        QTest::newRow("quits at once") << good << true << 0 << QJsonObject{{"closed", true}} << true;
        QTest::newRow("quits within the wait") << good << true << 20 << QJsonObject{{"closed", true}} << true;
        QTest::newRow("slow to quit") << good << true << 41
                                      << QJsonObject{{"closed", false},
                                                     {"quitRequested", true},
                                                     {"message",
                                                      "Waiting for Codex to finish quitting; no force quit was used."}}
                                      << true;
        QTest::newRow("declines") << good << false << 0
                                  << QJsonObject{{"closed", false},
                                                 {"quitRequested", true},
                                                 {"message",
                                                  "Codex declined the normal quit request. Check for a popup."}}
                                  << true;
        QTest::newRow("another process")
            << QJsonObject{{"action", "quit-idle"}, {"expectedPid", 77}, {"files", QJsonValue::Null}} << true << 0
            << QJsonObject{{"closed", false}, {"message", "Codex process changed; keeping it open."}} << false;
        QTest::newRow("no writer proof") << QJsonObject{{"action", "quit-idle"}, {"expectedPid", 4242}} << true << 0
                                         << QJsonObject{{"error", "Desktop writer proof is missing."}} << false;
    }

    void quitIdle()
    {
        QFETCH(QJsonObject, request);
        QFETCH(bool, accepted);
        QFETCH(int, pausesUntilGone);
        QFETCH(QJsonObject, reply);
        QFETCH(bool, quitAsked);
        if (request.contains("files"))
            request.insert("files", proof());
        FakeDesktopSystem system;
        showWindow(system);
        system.quitAccepted = accepted;
        system.pausesUntilGone = pausesUntilGone;
        QCOMPARE(run(system, request), reply);
        QCOMPARE(system.quitRequested, quitAsked);
    }

    void aBusyApplicationIsLeftOpen()
    {
        FakeDesktopSystem system;
        showWindow(system, {{"AXRole", "AXSheet"}});
        QCOMPARE(
            run(system, {{"action", "quit-idle"}, {"expectedPid", 4242}, {"files", proof()}}),
            (QJsonObject{{"closed", false}, {"message", "Codex has a dialog or approval open; keeping it open."}}));
        QVERIFY(!system.quitRequested);
    }
};

QUILLMAR_TEST(IdleQuitTest)
#include "IdleQuitTest.moc"
