#include "Usage/UsageLimitNotice.h"

#include "LocaleScope.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTest>

namespace {
const qint64 nowSeconds = 1'700'000'000;
QDateTime now()
{
    return QDateTime::fromSecsSinceEpoch(nowSeconds, Qt::UTC);
}

QList<UsageLimit> limitsFrom(const char *json)
{
    QList<UsageLimit> limits;
    for (const QJsonValue &value : QJsonDocument::fromJson(json).array())
        limits.append(UsageLimit::fromJson(value.toObject()));
    return limits;
}

// "id | name | reset seconds or -" per notice, so a table row reads as the result it expects.
QStringList describe(const QList<UsageLimitNotice> &notices)
{
    QStringList lines;
    for (const auto &notice : notices) {
        const QString reset =
            notice.reset ? QString::number(notice.reset->toMSecsSinceEpoch() / 1000.0, 'f', 3) : QStringLiteral("-");
        lines.append(notice.id + QStringLiteral(" | ") + notice.name + QStringLiteral(" | ") + reset);
    }
    return lines;
}
} // namespace

class UsageLimitNoticeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_locale = std::make_unique<LocaleScope>(); }
    void cleanupTestCase() { m_locale.reset(); }

    void notices_data()
    {
        QTest::addColumn<QByteArray>("limits");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("no limits") << QByteArray("[]") << QStringList();
        QTest::newRow("below 100 makes none")
            << QByteArray(R"([{"limitId":"codex","primary":{"usedPercent":99.9},"secondary":{"usedPercent":0}}])")
            << QStringList();
        QTest::newRow("100 and 250 each make one")
            << QByteArray(R"([{"limitId":"a","limitName":"Plan","primary":{"usedPercent":100}},
                              {"limitId":"b","limitName":"Extra","primary":{"usedPercent":250}}])")
            << QStringList{"a:primary | Plan | -", "b:primary | Extra | -"};
        QTest::newRow("both windows, primary first, secondary named longer")
            << QByteArray(R"([{"limitId":"codex","limitName":"Codex","secondary":{"usedPercent":100},
                               "primary":{"usedPercent":100}}])")
            << QStringList{"codex:primary | Codex | -", "codex:secondary | Codex (longer window) | -"};
        QTest::newRow("percent given as text makes none")
            << QByteArray(R"([{"limitId":"codex","primary":{"usedPercent":"100"}}])") << QStringList();
        QTest::newRow("window that is not an object makes none")
            << QByteArray(R"([{"limitId":"codex","primary":[100],"secondary":"full"}])") << QStringList();
        QTest::newRow("position as id, default name")
            << QByteArray(R"([{}, {"limitId":"x"}, {"primary":{"usedPercent":100}}])")
            << QStringList{"2:primary | Codex usage | -"};
        QTest::newRow("id that is not text counts as absent")
            << QByteArray(R"([{"limitId":7,"limitName":"Plan","primary":{"usedPercent":100}}])")
            << QStringList{"0:primary | Plan | -"};
        QTest::newRow("empty name falls back to the id")
            << QByteArray(R"([{"limitId":"codex","limitName":"","primary":{"usedPercent":100}}])")
            << QStringList{"codex:primary | codex | -"};
        QTest::newRow("empty id stays empty in id and name")
            << QByteArray(R"([{"limitId":"","primary":{"usedPercent":100}}])") << QStringList{":primary |  | -"};
        QTest::newRow("ids sort as text: 10 before 2")
            << QByteArray(R"([{},{},{"primary":{"usedPercent":100}},{},{},{},{},{},{},{},
                              {"primary":{"usedPercent":100}}])")
            << QStringList{"10:primary | Codex usage | -", "2:primary | Codex usage | -"};
        // U+FF21 comes before U+1F600 by code point, though its UTF-16 unit is the larger.
        QTest::newRow("ids sort by code point")
            << QByteArray("[{\"limitId\":\"\xF0\x9F\x98\x80\",\"primary\":{\"usedPercent\":100}},"
                          "{\"limitId\":\"\xEF\xBC\xA1\",\"primary\":{\"usedPercent\":100}}]")
            << QStringList{QString::fromUtf8("\xEF\xBC\xA1:primary | \xEF\xBC\xA1 | -"),
                           QString::fromUtf8("\xF0\x9F\x98\x80:primary | \xF0\x9F\x98\x80 | -")};
        QTest::newRow("equal ids keep the order they were made in")
            << QByteArray(R"([{"limitId":"x","limitName":"first","primary":{"usedPercent":100}},
                              {"limitId":"x","limitName":"second","primary":{"usedPercent":100}}])")
            << QStringList{"x:primary | first | -", "x:primary | second | -"};
        QTest::newRow("reset after now is kept, fractions too")
            << QByteArray(R"([{"limitId":"a","primary":{"usedPercent":100,"resetsAt":1700000060.5}}])")
            << QStringList{"a:primary | a | 1700000060.500"};
        QTest::newRow("reset equal to now is dropped")
            << QByteArray(R"([{"limitId":"a","primary":{"usedPercent":100,"resetsAt":1700000000}}])")
            << QStringList{"a:primary | a | -"};
        QTest::newRow("reset before now is dropped")
            << QByteArray(R"([{"limitId":"a","primary":{"usedPercent":100,"resetsAt":1600000000}}])")
            << QStringList{"a:primary | a | -"};
        QTest::newRow("reset given as text is ignored")
            << QByteArray(R"([{"limitId":"a","primary":{"usedPercent":100,"resetsAt":"1800000000"}}])")
            << QStringList{"a:primary | a | -"};
        QTest::newRow("reset beyond any date is held to year 9999")
            << QByteArray(R"([{"limitId":"a","primary":{"usedPercent":100,"resetsAt":1e300}}])")
            << QStringList{"a:primary | a | 253402300799.000"};
    }

    void notices()
    {
        QFETCH(QByteArray, limits);
        QFETCH(QStringList, expected);
        QCOMPARE(describe(UsageLimitNotice::notices(limitsFrom(limits), now())), expected);
    }

    void message_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("resetSeconds"); // 0: no reset
        QTest::addColumn<QString>("expected");

        QTest::newRow("future reset") << "studio" << nowSeconds + 3600
                                      << "Usage limit reached on studio: Plan. Next reset: Nov 14, 2023 11:13 PM.";
        QTest::newRow("no reset") << "studio" << qint64(0)
                                  << "Usage limit reached on studio: Plan. Codex has not provided a future reset time.";
        QTest::newRow("reset now reads as passed")
            << "studio" << nowSeconds
            << "Usage limit reached on studio: Plan. The reported reset time has passed; refresh Usage to check "
               "availability.";
        QTest::newRow("empty host")
            << "" << qint64(0)
            << "Usage limit reached on this computer: Plan. Codex has not provided a future reset "
               "time.";
        QTest::newRow("host with placeholders stays as written")
            << "%1 box" << qint64(0)
            << "Usage limit reached on %1 box: Plan. Codex has not provided a future reset time.";
    }

    void message()
    {
        QFETCH(QString, host);
        QFETCH(qint64, resetSeconds);
        QFETCH(QString, expected);
        UsageLimitNotice notice{QStringLiteral("plan:primary"), QStringLiteral("Plan"), std::nullopt};
        if (resetSeconds != 0)
            notice.reset = QDateTime::fromSecsSinceEpoch(resetSeconds, Qt::UTC);
        QCOMPARE(notice.message(host, now()), expected);
    }

    // A notice made before its reset and read after it tells the user the time has passed.
    void sentenceFollowsTheTimeItIsRead()
    {
        const auto notices = UsageLimitNotice::notices(
            limitsFrom(R"([{"limitId":"a","primary":{"usedPercent":100,"resetsAt":1700000060}}])"), now());
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices.first().message(QStringLiteral("m"), now()).contains(QStringLiteral("Next reset: ")));
        QVERIFY(
            notices.first()
                .message(QStringLiteral("m"), now().addSecs(60))
                .endsWith(QStringLiteral("The reported reset time has passed; refresh Usage to check availability.")));
    }

    void equality()
    {
        const UsageLimitNotice plain{QStringLiteral("a:primary"), QStringLiteral("A"), std::nullopt};
        UsageLimitNotice withReset = plain;
        withReset.reset = now();
        QVERIFY(plain == plain);
        QVERIFY(!(plain == withReset));
        QVERIFY(withReset == withReset);
    }

private:
    std::unique_ptr<LocaleScope> m_locale;
};

QUILLMAR_TEST(UsageLimitNoticeTest)
#include "UsageLimitNoticeTest.moc"
