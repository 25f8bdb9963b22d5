#include "BridgeClient/BridgeParts.h"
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
    }
};

QUILLMAR_TEST(TimelineEntriesTest)
#include "TimelineEntriesTest.moc"
