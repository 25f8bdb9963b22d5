#include "DesktopControl/QuitPopup.h"

#include "DesktopControl/HelperMode.h"
#include "FakeDesktopSystem.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <sys/stat.h>

namespace {
const QString changedPopup = QStringLiteral("The popup changed. No button was pressed. Review the refreshed popup.");

QJsonObject run(FakeDesktopSystem &system, const QJsonObject &request)
{
    return QJsonDocument::fromJson(DesktopControl::answer(QJsonDocument(request).toJson(), system)).object();
}

// A window showing a sheet: one line of text and the buttons "Cancel" and "Quit", and whatever `extra` adds.
void showSheet(FakeDesktopSystem &system, const QStringList &extra = {})
{
    system.accessibleRoots = QStringList{"/window"};
    system.addNode("/window", {{"AXRole", "AXWindow"}}, {"/composer", "/sheet"});
    system.addNode("/composer", {{"AXRole", "AXTextArea"}});
    system.addNode("/sheet", {{"AXRole", "AXSheet"}, {"AXTitle", "Quit Codex?"}},
                   QStringList{"/text", "/again", "/cancel", "/quit", "/off", "/bare"} + extra);
    system.addNode("/text", {{"AXRole", "AXStaticText"}, {"AXValue", "A task is still running."}});
    system.addNode("/again", {{"AXRole", "AXStaticText"}, {"AXTitle", "A task is still running."}});
    system.addNode("/cancel", {{"AXRole", "AXButton"}, {"AXEnabled", true}, {"AXTitle", "Cancel"}});
    system.addNode("/quit", {{"AXRole", "AXButton"}, {"AXEnabled", true}, {"AXDescription", "Quit"}});
    system.addNode("/off", {{"AXRole", "AXButton"}, {"AXEnabled", false}, {"AXTitle", "Later"}});
    system.addNode("/bare", {{"AXRole", "AXButton"}, {"AXEnabled", true}, {"AXTitle", ""}, {"AXDescription", "x"}});
}

// A session file with its current size and time, as the writer proof lists it.
QJsonObject sessionFile(const QString &name)
{
    const auto folder = QDir::home().filePath(".codex/sessions");
    QDir().mkpath(folder);
    const auto path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("{}\n") != 3)
        qFatal("session file");
    file.close();
    struct stat attributes
    {
    };
    ::stat(QFile::encodeName(path).constData(), &attributes);
    return {{"path", path},
            {"size", 3},
            {"modified", double(attributes.st_mtim.tv_sec) + attributes.st_mtim.tv_nsec / 1e9}};
}

QJsonObject confirmation(const QJsonObject &dialog, int index, const QJsonArray &files)
{
    return {{"action", "confirm-quit-dialog"},
            {"expectedPid", 4242},
            {"dialogToken", dialog.value("token")},
            {"buttonIndex", index},
            {"files", files}};
}
} // namespace

class QuitPopupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void describesTheSheetTheSameWayTwice()
    {
        FakeDesktopSystem system;
        showSheet(system);
        const QJsonObject request{{"action", "quit-dialog"}, {"expectedPid", 4242}};
        const auto reply = run(system, request);
        QCOMPARE(reply.value("closed"), QJsonValue(false));
        auto dialog = reply.value("dialog").toObject();
        const auto token = dialog.take("token").toString();
        QCOMPARE(dialog, (QJsonObject{{"pid", 4242},
                                      {"title", "Quit Codex?"},
                                      {"text", "A task is still running."},
                                      {"buttons", QJsonArray{"Quit", "Cancel"}},
                                      {"requiresMac", false}}));
        QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(token).hasMatch());
        QCOMPARE(run(system, request).value("dialog").toObject().value("token").toString(), token);
        QCOMPARE(system.messagingTimeout, std::chrono::milliseconds(1000));
        QCOMPARE(system.events, QStringList());
    }

    void aChangedLabelChangesTheToken()
    {
        FakeDesktopSystem system;
        showSheet(system);
        const auto dialog = run(system, {{"action", "quit-dialog"}, {"expectedPid", 4242}}).value("dialog").toObject();
        system.nodes["/cancel"].attributes["AXTitle"] = "Keep";
        QCOMPARE(run(system, confirmation(dialog, 0, {sessionFile("a.jsonl")})),
                 (QJsonObject{{"error", changedPopup}}));
        QCOMPARE(system.events, QStringList());
    }

    void aTextInputMeansReviewingOnTheComputer()
    {
        FakeDesktopSystem system;
        showSheet(system, {"/password"});
        system.addNode("/password", {{"AXRole", "AXTextField"}});
        const auto dialog = run(system, {{"action", "quit-dialog"}, {"expectedPid", 4242}}).value("dialog").toObject();
        QCOMPARE(dialog.value("requiresMac"), QJsonValue(true));
        QCOMPARE(dialog.value("buttons"), QJsonValue(QJsonArray()));
        QCOMPARE(run(system, confirmation(dialog, 0, {sessionFile("a.jsonl")})),
                 (QJsonObject{{"error", changedPopup}}));
    }

    void confirmationPressesAndWaits_data()
    {
        QTest::addColumn<int>("pausesUntilGone");
        QTest::addColumn<bool>("closed");
        QTest::newRow("ends at once") << 1 << true;
        QTest::newRow("ends within the wait") << 39 << true;
        QTest::newRow("still running after the wait") << 40 << false;
    }

    void confirmationPressesAndWaits()
    {
        QFETCH(int, pausesUntilGone);
        QFETCH(bool, closed);
        FakeDesktopSystem system;
        showSheet(system);
        const auto dialog = run(system, {{"action", "quit-dialog"}, {"expectedPid", 4242}}).value("dialog").toObject();
        system.pausesUntilGone = pausesUntilGone;
        system.quitRequested = true; // the press starts the quit
        QCOMPARE(run(system, confirmation(dialog, 0, {sessionFile("a.jsonl")})),
                 (QJsonObject{{"closed", closed}, {"pressed", true}}));
        QCOMPARE(system.events, QStringList{"AXPress /quit"});
    }

    void refusals_data()
    {
        QTest::addColumn<QJsonObject>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("another process") << QJsonObject{{"expectedPid", 1}}
                                         << "ChatGPT/Codex restarted. Review a new close request.";
        QTest::newRow("index out of range") << QJsonObject{{"buttonIndex", 2}} << changedPopup;
        QTest::newRow("no token") << QJsonObject{{"dialogToken", QJsonValue::Null}} << changedPopup;
        QTest::newRow("no files") << QJsonObject{{"files", QJsonValue::Null}} << "Desktop writer proof is missing.";
        QTest::newRow("empty files") << QJsonObject{{"files", QJsonArray()}} << "Desktop writer proof is missing.";
        QTest::newRow("files not objects")
            << QJsonObject{{"files", QJsonArray{"a"}}} << "Desktop writer proof is missing.";
        QTest::newRow("outside the sessions folder")
            << QJsonObject{{"files", QJsonArray{QJsonObject{{"path", "/etc/hostname"}, {"size", 1}, {"modified", 1}}}}}
            << "Invalid desktop writer proof.";
        QTest::newRow("size as text")
            << QJsonObject{{"files", QJsonArray{QJsonObject{{"path", "a.jsonl"}, {"size", "3"}, {"modified", 1}}}}}
            << "Invalid desktop writer proof.";
    }

    void refusals()
    {
        QFETCH(QJsonObject, change);
        QFETCH(QString, message);
        FakeDesktopSystem system;
        showSheet(system);
        const auto dialog = run(system, {{"action", "quit-dialog"}, {"expectedPid", 4242}}).value("dialog").toObject();
        auto request = confirmation(dialog, 1, {sessionFile("a.jsonl")});
        for (const auto &key : change.keys()) {
            if (change.value(key).isNull())
                request.remove(key);
            else
                request.insert(key, change.value(key));
        }
        QCOMPARE(run(system, request), (QJsonObject{{"error", message}}));
        QCOMPARE(system.events, QStringList());
    }

    void writerProof()
    {
        const auto fresh = sessionFile("fresh.jsonl");
        DesktopControl::verifyWriterProof({{"files", QJsonArray{fresh}}});

        const auto failure = [](const QJsonObject &entry) {
            try {
                DesktopControl::verifyWriterProof({{"files", QJsonArray{entry}}});
            } catch (const QuillmarError &error) {
                return error.localizedDescription();
            }
            return QString();
        };
        auto grown = sessionFile("grown.jsonl");
        QFile file(grown.value("path").toString());
        QVERIFY(file.open(QIODevice::Append));
        file.write("{}\n");
        file.close();
        QCOMPARE(failure(grown), QStringLiteral("Codex activity changed; keeping it open."));

        auto touched = sessionFile("touched.jsonl");
        touched.insert("modified", touched.value("modified").toDouble() - 1);
        QCOMPARE(failure(touched), QStringLiteral("Codex activity changed; keeping it open."));

        // A link inside the sessions folder that leads out of it.
        QFile outside(QDir::home().filePath("outside.jsonl"));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.close();
        const auto link = QDir::home().filePath(".codex/sessions/link.jsonl");
        QVERIFY(QFile::link(outside.fileName(), link));
        QCOMPARE(failure({{"path", link}, {"size", 0}, {"modified", 0}}),
                 QStringLiteral("Invalid desktop writer proof."));
    }

    void noPopupAndNoApplication()
    {
        FakeDesktopSystem system;
        showSheet(system);
        system.nodes["/sheet"].attributes["AXRole"] = "AXGroup";
        QCOMPARE(run(system, {{"action", "quit-dialog"}, {"expectedPid", 4242}}),
                 (QJsonObject{{"closed", false},
                              {"message", "ChatGPT/Codex remains open, but no inspectable quit popup was found. "
                                          "Review the computer directly."}}));
        system.application.reset();
        QCOMPARE(run(system, {{"action", "confirm-quit-dialog"}}), (QJsonObject{{"closed", true}}));
    }

    void limits_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("textLength");
        QTest::addColumn<QString>("message");
        const QString direct = "This popup must be reviewed directly on the computer.";
        QTest::newRow("eight buttons") << 6 << 0 << QString();
        QTest::newRow("nine buttons") << 7 << 0 << direct;
        QTest::newRow("20,000 characters") << 0 << 20000 - 24 << QString();
        QTest::newRow("20,001 characters") << 0 << 20001 - 24 << direct;
        QTest::newRow("budget") << 20000 << 0 << "Quit popup inspection was incomplete.";
    }

    void limits()
    {
        QFETCH(int, buttons);
        QFETCH(int, textLength);
        QFETCH(QString, message);
        FakeDesktopSystem system;
        QStringList extra;
        for (int index = 0; index < buttons; ++index)
            extra << system.addNode(QStringLiteral("/b%1").arg(index),
                                    {{"AXRole", "AXButton"}, {"AXEnabled", true}, {"AXTitle", QString::number(index)}});
        if (textLength)
            extra << system.addNode("/long", {{"AXRole", "AXStaticText"}, {"AXValue", QString(textLength, 'x')}});
        showSheet(system, extra);
        const auto reply = run(system, {{"action", "quit-dialog"}, {"expectedPid", 4242}});
        if (message.isEmpty())
            QVERIFY(reply.contains("dialog"));
        else
            QCOMPARE(reply, (QJsonObject{{"error", message}}));
    }
};

QUILLMAR_TEST(QuitPopupTest)
#include "QuitPopupTest.moc"
