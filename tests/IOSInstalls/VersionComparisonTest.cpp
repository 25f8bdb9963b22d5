#include "IOSInstalls/VersionComparison.h"

#include "TestRegistry.h"

#include <QTest>

using namespace VersionComparison;

class VersionComparisonTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesOnlyVersionStrings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<quint64>>("parts"); // empty: not a version string
        const QList<quint64> none;
        QTest::newRow("one part") << "37" << QList<quint64>{37};
        QTest::newRow("three parts") << "2.0.11" << QList<quint64>{2, 0, 11};
        QTest::newRow("leading zeros") << "007" << QList<quint64>{7};
        QTest::newRow("32 characters") << "1234567890.1234567890.1234567890"
                                       << QList<quint64>{1234567890, 1234567890, 1234567890};
        QTest::newRow("largest part") << "18446744073709551615" << QList<quint64>{18446744073709551615ULL};
        QTest::newRow("part too large") << "18446744073709551616" << none;
        QTest::newRow("33 characters") << "01234567890.1234567890.1234567890" << none;
        QTest::newRow("empty") << "" << none;
        QTest::newRow("four parts") << "1.2.3.4" << none;
        QTest::newRow("leading v") << "v1.2" << none;
        QTest::newRow("trailing word") << "1.2-beta" << none;
        QTest::newRow("space") << "1 .2" << none;
        QTest::newRow("two dots") << "1..2" << none;
        QTest::newRow("leading dot") << ".1" << none;
        QTest::newRow("trailing dot") << "1." << none;
        QTest::newRow("comma") << "1,2" << none;
        QTest::newRow("line break") << "1.2\n" << none;
        QTest::newRow("other digits") << QStringLiteral("\u0661.2") << none;
    }
    void parsesOnlyVersionStrings()
    {
        QFETCH(QString, text);
        QFETCH(QList<quint64>, parts);
        const auto parsed = parseVersionParts(text);
        if (parts.isEmpty())
            QVERIFY(!parsed);
        else
            QCOMPARE(parsed.value_or(QList<quint64>{}), parts);
    }

    void comparesVersions_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("lower");
        QTest::newRow("equal with zero part") << "1.2"
                                              << "1.2.0" << false;
        QTest::newRow("equal with zero part, reversed") << "1.2.0"
                                                        << "1.2" << false;
        QTest::newRow("numbers, not text") << "1.9"
                                           << "1.10" << true;
        QTest::newRow("numbers, reversed") << "1.10"
                                           << "1.9" << false;
        QTest::newRow("2 below 10") << "2"
                                    << "10" << true;
        QTest::newRow("leading zeros equal") << "007"
                                             << "7" << false;
        QTest::newRow("missing part is zero") << "1.2"
                                              << "1.2.1" << true;
        QTest::newRow("empty first") << ""
                                     << "1" << false;
        QTest::newRow("empty second") << "1"
                                      << "" << false;
        QTest::newRow("word first") << "abc"
                                    << "1" << false;
        QTest::newRow("word second") << "1"
                                     << "abc" << false;
        QTest::newRow("too large first") << "18446744073709551616"
                                         << "1" << false;
        QTest::newRow("too large second") << "1"
                                          << "18446744073709551616" << false;
        QTest::newRow("largest part") << "18446744073709551614"
                                      << "18446744073709551615" << true;
    }
    void comparesVersions()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, lower);
        QCOMPARE(isVersionLower(first, second), lower);
    }

    void ordersBuildsNumerically_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("9 before 10") << "9"
                                     << "10" << -1;
        QTest::newRow("equal") << "41"
                               << "41" << 0;
        QTest::newRow("dotted") << "1.2.10"
                                << "1.2.9" << 1;
        QTest::newRow("prefix shorter first") << "1.2"
                                              << "1.2.1" << -1;
        QTest::newRow("leading zeros") << "007"
                                       << "7" << 0;
        QTest::newRow("letters by character") << "10a"
                                              << "10b" << -1;
        QTest::newRow("case-sensitive") << "B"
                                        << "a" << -1;
        QTest::newRow("digits longer than 64 bits") << "123456789012345678901234"
                                                    << "123456789012345678901235" << -1;
    }
    void ordersBuildsNumerically()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const int found = compareBuilds(a, b);
        QCOMPARE((found > 0) - (found < 0), order);
        const int reversed = compareBuilds(b, a);
        QCOMPARE((reversed > 0) - (reversed < 0), -order);
        QCOMPARE(isBuildNewer(a, b), order > 0);
    }
};

QUILLMAR_TEST(VersionComparisonTest)
#include "VersionComparisonTest.moc"
