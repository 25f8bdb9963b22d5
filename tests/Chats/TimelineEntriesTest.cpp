#include "BridgeClient/BridgeParts.h"
#include "Chats/TimelineItems.h"
#include "Core/QuillmarError.h"
#include "FakeBridgeLink.h"
#include "ManualClock.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {
const QString sha = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

QJsonObject textPart(const QString &text)
{
    return {{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
}

QJsonObject imagePart(const QString &path)
{
    return {{QStringLiteral("type"), QStringLiteral("localImage")}, {QStringLiteral("path"), path}};
}

// The note a bridge puts in a message for an attached file; `name` goes in as written.
QString fileNote(const QString &name)
{
    return QStringLiteral("User attached file ") + name +
           QStringLiteral(". Read it as needed for the request. Local file path: /tmp/bridge/") + QStringLiteral("f");
}

QString quoted(const QString &name)
{
    const auto array = QJsonDocument(QJsonArray{name}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// A page as a bridge sends it: its turns newest first, each {id, status, items}.
QByteArray page(const QList<std::tuple<QString, QString, QJsonArray>> &turns)
{
    QJsonArray data;
    for (const auto &[id, status, items] : turns)
        data.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("status"), status}, {QStringLiteral("items"), items}});
    return QJsonDocument(QJsonObject{{QStringLiteral("data"), data}, {QStringLiteral("nextCursor"), QStringLiteral("older")}})
        .toJson();
}

QJsonObject answer(const QString &id)
{
    return {{QStringLiteral("type"), QStringLiteral("agentMessage")}, {QStringLiteral("id"), id}, {QStringLiteral("text"), id}};
}

QStringList rowIDs(const TurnsPage &page)
{
    QStringList ids;
    for (const auto &row : page.rows)
        ids.append(row.id);
    return ids;
}

QJsonObject userMessage(const QJsonArray &content)
{
    return {{QStringLiteral("type"), QStringLiteral("userMessage")},
            {QStringLiteral("id"), QStringLiteral("m")},
            {QStringLiteral("content"), content}};
}
} // namespace

// One bridge item to one timeline row: the row's role, text, photos and attached files, or no row.
class TimelineEntriesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void anItemBecomesItsRow_data()
    {
        QTest::addColumn<QJsonObject>("item");
        // Empty role: no row.
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("photos");
        QTest::addColumn<QStringList>("files");

        QTest::newRow("the agent's answer")
            << QJsonObject{{QStringLiteral("type"), QStringLiteral("agentMessage")},
                           {QStringLiteral("id"), QStringLiteral("m")},
                           {QStringLiteral("text"), QStringLiteral("Done.")}}
            << "CODEX" << "Done." << QStringList() << QStringList();
        QTest::newRow("a command and its output")
            << QJsonObject{{QStringLiteral("type"), QStringLiteral("commandExecution")},
                           {QStringLiteral("id"), QStringLiteral("m")},
                           {QStringLiteral("command"), QStringLiteral("make")},
                           {QStringLiteral("aggregatedOutput"), QStringLiteral("ok")}}
            << "COMMAND" << "make\nok" << QStringList() << QStringList();
        QTest::newRow("a command without output keeps its newline")
            << QJsonObject{{QStringLiteral("type"), QStringLiteral("commandExecution")},
                           {QStringLiteral("id"), QStringLiteral("m")},
                           {QStringLiteral("command"), QStringLiteral("make")},
                           {QStringLiteral("aggregatedOutput"), QJsonValue::Null}}
            << "COMMAND" << "make\n" << QStringList() << QStringList();
        QTest::newRow("changed files, one without a path")
            << QJsonObject{{QStringLiteral("type"), QStringLiteral("fileChange")},
                           {QStringLiteral("id"), QStringLiteral("m")},
                           {QStringLiteral("changes"),
                            QJsonArray{QJsonObject{{QStringLiteral("path"), QStringLiteral("a.c")}}, QJsonObject(),
                                       QJsonObject{{QStringLiteral("path"), QStringLiteral("b.c")}}}}}
            << "FILES" << "a.c\n\nb.c" << QStringList() << QStringList();
        QTest::newRow("a change that is not an object")
            << QJsonObject{{QStringLiteral("type"), QStringLiteral("fileChange")},
                           {QStringLiteral("id"), QStringLiteral("m")},
                           {QStringLiteral("changes"), QJsonArray{7, QJsonObject{{QStringLiteral("path"), QStringLiteral("b.c")}}}}}
            << "FILES" << "\nb.c" << QStringList() << QStringList();
        QTest::newRow("a part that is not an object")
            << userMessage({textPart(QStringLiteral("Hidden")), 5}) << "YOU" << "" << QStringList() << QStringList();
        QTest::newRow("an item of another type") << QJsonObject{{QStringLiteral("type"), QStringLiteral("reasoning")},
                                                                {QStringLiteral("id"), QStringLiteral("m")}}
                                                 << "" << "" << QStringList() << QStringList();
        QTest::newRow("an item without a type") << QJsonObject{{QStringLiteral("id"), QStringLiteral("m")},
                                                               {QStringLiteral("text"), QStringLiteral("x")}}
                                                << "" << "" << QStringList() << QStringList();

        QTest::newRow("texts around an empty one")
            << userMessage({textPart(QStringLiteral("First")), textPart(QString()), textPart(QStringLiteral("Last"))})
            << "YOU" << "First\nLast" << QStringList() << QStringList();
        QTest::newRow("only a file note")
            << userMessage({textPart(fileNote(quoted(QStringLiteral("report \"final\".pdf"))))}) << "YOU" << ""
            << QStringList() << QStringList{QStringLiteral("report \"final\".pdf")};
        QTest::newRow("a file note and a photo")
            << userMessage({textPart(fileNote(quoted(QStringLiteral("notes.txt")))),
                            imagePart(QStringLiteral("/state/photos/") + sha + QStringLiteral(".jpeg"))})
            << "YOU" << "Photo attached" << QStringList{sha} << QStringList{QStringLiteral("notes.txt")};
        QTest::newRow("words, then two notes in message order")
            << userMessage({textPart(QStringLiteral("Look at these")), textPart(fileNote(quoted(QStringLiteral("b.txt")))),
                            textPart(fileNote(quoted(QStringLiteral("a.txt"))))})
            << "YOU" << "Look at these" << QStringList() << QStringList{QStringLiteral("b.txt"), QStringLiteral("a.txt")};
        QTest::newRow("a note whose name is not a JSON string stays text")
            << userMessage({textPart(fileNote(QStringLiteral("notes.txt")))}) << "YOU" << fileNote(QStringLiteral("notes.txt"))
            << QStringList() << QStringList();
        QTest::newRow("a note without its closing words stays text")
            << userMessage({textPart(QStringLiteral("User attached file \"a.txt\" somewhere"))}) << "YOU"
            << "User attached file \"a.txt\" somewhere" << QStringList() << QStringList();
        QTest::newRow("the note's words later in a text stay text")
            << userMessage({textPart(QStringLiteral("See: ") + fileNote(quoted(QStringLiteral("a.txt"))))}) << "YOU"
            << QStringLiteral("See: ") + fileNote(quoted(QStringLiteral("a.txt"))) << QStringList() << QStringList();
        QTest::newRow("photo names that are not an attachment id")
            << userMessage({imagePart(QStringLiteral("/p/") + sha.toUpper() + QStringLiteral(".jpg")),
                            imagePart(QStringLiteral("/p/") + sha.left(63) + QStringLiteral(".jpg")),
                            imagePart(QStringLiteral("/p/holiday.jpg")), textPart(QStringLiteral("Three"))})
            << "YOU" << "Three" << QStringList() << QStringList();
        QTest::newRow("an attachment id under any extension, in order")
            << userMessage({imagePart(QStringLiteral("/p/") + sha + QStringLiteral(".png")),
                            imagePart(QStringLiteral("/p/") + QString(64, u'0'))})
            << "YOU" << "Photo attached" << QStringList{sha, QString(64, u'0')} << QStringList();
        QTest::newRow("mistyped content") << QJsonObject{{QStringLiteral("type"), QStringLiteral("userMessage")},
                                                         {QStringLiteral("id"), QStringLiteral("m")},
                                                         {QStringLiteral("content"), QStringLiteral("hi")}}
                                          << "YOU" << "" << QStringList() << QStringList();
    }

    void anItemBecomesItsRow()
    {
        QFETCH(QJsonObject, item);
        QFETCH(QString, role);
        QFETCH(QString, text);
        QFETCH(QStringList, photos);
        QFETCH(QStringList, files);
        ManualClock clock;
        FakeBridgeLink link;
        BridgeParts parts(link, clock);

        const auto entry = parts.chats.makeEntry(item);
        QCOMPARE(bool(entry), !role.isEmpty());
        if (!entry)
            return;
        QCOMPARE(entry->id, QStringLiteral("m"));
        QCOMPARE(entry->role, role);
        QCOMPARE(entry->text, text);
        QCOMPARE(entry->photos, photos);
        QCOMPARE(entry->files, files);

        // Read straight from a page's text, the item makes the same row.
        const auto read = readTurnsPage(page({{QStringLiteral("t"), QStringLiteral("completed"), QJsonArray{item}}}), std::nullopt);
        QCOMPARE(read.rows.size(), 1);
        QVERIFY(read.rows.first() == *entry);
    }

    void aPageBecomesRowsOldestFirst_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<bool>("ended");
        QTest::newRow("the running turn completed") << "turn-2" << true;
        QTest::newRow("the running turn was interrupted") << "turn-1" << true;
        QTest::newRow("the running turn is still in progress") << "turn-3" << false;
        QTest::newRow("the running turn is not on the page") << "turn-9" << false;
    }

    void aPageBecomesRowsOldestFirst()
    {
        QFETCH(QString, running);
        QFETCH(bool, ended);
        const auto text = page({
            {QStringLiteral("turn-3"), QStringLiteral("inProgress"), QJsonArray{answer(QStringLiteral("q3"))}},
            {QStringLiteral("turn-2"), QStringLiteral("completed"),
             QJsonArray{answer(QStringLiteral("q2")), QJsonObject{{QStringLiteral("type"), QStringLiteral("reasoning")}},
                        QStringLiteral("not an item"), answer(QStringLiteral("a2"))}},
            {QStringLiteral("turn-0"), QStringLiteral("inProgress"), QJsonArray()},
            {QStringLiteral("turn-1"), QStringLiteral("interrupted"),
             QJsonArray{answer(QStringLiteral("q1")), answer(QStringLiteral("a1"))}},
        });
        const auto read = readTurnsPage(text, running);
        QCOMPARE(rowIDs(read), (QStringList{QStringLiteral("q1"), QStringLiteral("a1"), QStringLiteral("q2"),
                                            QStringLiteral("a2"), QStringLiteral("q3")}));
        QCOMPARE(read.inProgressTurn, QStringLiteral("turn-3"));
        QCOMPARE(read.nextCursor, QStringLiteral("older"));
        QCOMPARE(read.runningEnded, ended);
    }

    void aRepeatedKeyCountsOnce()
    {
        const auto read = readTurnsPage(
            R"({"data": [{"items": [{"type": "agentMessage", "id": "lost"}], "id": "t",
                          "items": [{"type": "agentMessage", "id": "lost", "type": "reasoning"},
                                    {"type": "agentMessage", "id": "kept"}]}],
                "nextCursor": "first", "nextCursor": null})",
            std::nullopt);
        QCOMPARE(rowIDs(read), QStringList{QStringLiteral("kept")});
        QCOMPARE(read.nextCursor, std::nullopt);
    }

    void aPageThatCannotBeReadIsRefused_data()
    {
        const QString notJson = QStringLiteral("The data couldn't be read because it isn't in the correct format.");
        const QString noTurns = QStringLiteral("The bridge's reply has no list of turns.");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("not JSON") << QByteArray("<html>") << notJson;
        QTest::newRow("cut short") << QByteArray(R"({"data": [{"id": "t", "items": [)") << notJson;
        QTest::newRow("a list, not an object") << QByteArray("[]") << notJson;
        QTest::newRow("broken after a list of turns") << QByteArray(R"({"data": [], "x": [}])") << notJson;
        QTest::newRow("broken after a wrong list") << QByteArray(R"({"data": 1, "x": [}])") << notJson;
        QTest::newRow("no list") << QByteArray(R"({"nextCursor": "c"})") << noTurns;
        QTest::newRow("an object for the list") << QByteArray(R"({"data": {}})") << noTurns;
        QTest::newRow("a turn that is not an object") << QByteArray(R"({"data": [{}, 1]})") << noTurns;
    }

    void aPageThatCannotBeReadIsRefused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        try {
            readTurnsPage(text, std::nullopt);
            QFAIL("the page was read");
        } catch (const QuillmarError &failure) {
            QCOMPARE(failure.localizedDescription(), error);
        }
    }
};

QUILLMAR_TEST(TimelineEntriesTest)
#include "TimelineEntriesTest.moc"
