#include "Core/ShownText.h"

#include "TestRegistry.h"

#include <QTest>

class ShownTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void capping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("shown");

        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character
        const QString accented = QStringLiteral("e\u0301");                                  // one character
        QTest::newRow("short text unchanged") << QStringLiteral("Studio") << 10 << QStringLiteral("Studio");
        QTest::newRow("exactly the limit") << QStringLiteral("abcde") << 5 << QStringLiteral("abcde");
        QTest::newRow("one over keeps limit - 1 and an ellipsis")
            << QStringLiteral("abcdef") << 5 << QStringLiteral("abcd\u2026");
        QTest::newRow("characters of several code units count once") << family.repeated(5) << 5 << family.repeated(5);
        QTest::newRow("a cut never splits a character") << family.repeated(6) << 5 << family.repeated(4) + "\u2026";
        QTest::newRow("combining marks stay with their letter")
            << accented.repeated(4) << 3 << accented.repeated(2) + "\u2026";
        QTest::newRow("empty") << QString() << 5 << QString();
        QTest::newRow("no room") << QStringLiteral("abc") << 0 << QStringLiteral("\u2026");
    }

    void capping()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, shown);
        QCOMPARE(cappedText(text, limit), shown);
    }

    void controlCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("oneLine");
        QTest::addColumn<QString>("lines");

        QTest::newRow("plain text unchanged")
            << QStringLiteral("Studio \u00e9 \U0001F600") << QStringLiteral("Studio \u00e9 \U0001F600")
            << QStringLiteral("Studio \u00e9 \U0001F600");
        QTest::newRow("line feed and tab")
            << QStringLiteral("a\nb\tc") << QStringLiteral("a b c") << QStringLiteral("a\nb\tc");
        QTest::newRow("carriage return") << QStringLiteral("a\r\nb") << QStringLiteral("a  b")
                                         << QStringLiteral("a \nb");
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << QStringLiteral("a b")
                             << QStringLiteral("a b");
        QTest::newRow("escape sequence") << QStringLiteral("\x1b[31mred") << QStringLiteral(" [31mred")
                                         << QStringLiteral(" [31mred");
        QTest::newRow("DEL and C1") << QStringLiteral("a\u007fb\u0085c\u009bd") << QStringLiteral("a b c d")
                                    << QStringLiteral("a b c d");
        QTest::newRow("the first printable characters around them")
            << QStringLiteral("\u001f \u007e\u00a0") << QStringLiteral("  \u007e\u00a0")
            << QStringLiteral("  \u007e\u00a0");
    }

    void controlCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QString, oneLine);
        QFETCH(QString, lines);
        QCOMPARE(withoutControls(text, LineBreaks::Replaced), oneLine);
        QCOMPARE(withoutControls(text, LineBreaks::Kept), lines);
    }

    void aHugeTextCostsNoMoreThanItsLimit()
    {
        // Ten million combining marks after one letter are a single character; what is kept stays small.
        const QString hostile = QStringLiteral("a") + QString(10'000'000, QChar(0x0301));
        const auto shown = cappedText(hostile, 100);
        QVERIFY(shown.size() < 2000);
        QVERIFY(shown.endsWith(QStringLiteral("\u2026")));
        QCOMPARE(leadingCharacters(QString(10'000'000, QLatin1Char('x')), 3), QStringLiteral("xxx"));
    }
};

QUILLMAR_TEST(ShownTextTest)
#include "ShownTextTest.moc"
