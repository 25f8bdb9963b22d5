#include "Usage/UsageViewModel.h"

#include "LocaleScope.h"
#include "RowSignalSpy.h"
#include "TestRegistry.h"
#include "Usage/UsageState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace {
QJsonObject objectFrom(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

QList<UsageLimit> limitsFrom(const char *json)
{
    QList<UsageLimit> limits;
    for (const QJsonValue &value : QJsonDocument::fromJson(json).array())
        limits.append(UsageLimit::fromJson(value.toObject()));
    return limits;
}
} // namespace

class UsageViewModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_locale = std::make_unique<LocaleScope>(); }
    void cleanupTestCase() { m_locale.reset(); }

    void limitRow_data()
    {
        QTest::addColumn<QByteArray>("window");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<double>("bar");
        QTest::addColumn<bool>("amber");
        QTest::addColumn<QString>("reset");

        QTest::newRow("85 is blue") << QByteArray(R"({"usedPercent":85,"windowDurationMins":60})") << "1-hour window"
                                    << "85% used" << 85.0 << false << "";
        QTest::newRow("85.5 is amber") << QByteArray(R"({"usedPercent":85.5,"windowDurationMins":60})")
                                       << "1-hour window"
                                       << "85% used" << 85.5 << true << "";
        QTest::newRow("percent is truncated") << QByteArray(R"({"usedPercent":42.9})") << "Usage window"
                                              << "42% used" << 42.9 << false << "";
        QTest::newRow("negative shows empty bar") << QByteArray(R"({"usedPercent":-3})") << "Usage window"
                                                  << "-3% used" << 0.0 << false << "";
        QTest::newRow("small negative reads as 0") << QByteArray(R"({"usedPercent":-0.4})") << "Usage window"
                                                   << "0% used" << 0.0 << false << "";
        QTest::newRow("above 100 shows full amber bar") << QByteArray(R"({"usedPercent":130})") << "Usage window"
                                                        << "130% used" << 100.0 << true << "";
        QTest::newRow("percent beyond 64 bits") << QByteArray(R"({"usedPercent":1e20})") << "Usage window"
                                                << "100000000000000000000% used" << 100.0 << true << "";
        QTest::newRow("percent far below 64 bits") << QByteArray(R"({"usedPercent":-1e19})") << "Usage window"
                                                   << "-10000000000000000000% used" << 0.0 << false << "";
        QTest::newRow("five hours") << QByteArray(R"({"usedPercent":1,"windowDurationMins":300})") << "5-hour window"
                                    << "1% used" << 1.0 << false << "";
        QTest::newRow("fractional duration reads as 0")
            << QByteArray(R"({"usedPercent":1,"windowDurationMins":12.5})") << "Usage window"
            << "1% used" << 1.0 << false << "";
        QTest::newRow("duration as text reads as 0")
            << QByteArray(R"({"usedPercent":1,"windowDurationMins":"60"})") << "Usage window"
            << "1% used" << 1.0 << false << "";
        QTest::newRow("duration beyond 64 bits reads as 0")
            << QByteArray(R"({"usedPercent":1,"windowDurationMins":1e30})") << "Usage window"
            << "1% used" << 1.0 << false << "";
        QTest::newRow("whole reset") << QByteArray(R"({"usedPercent":1,"resetsAt":1700000000})") << "Usage window"
                                     << "1% used" << 1.0 << false << "Resets 11/14/23 10:13 PM";
        QTest::newRow("fractional reset reads the same")
            << QByteArray(R"({"usedPercent":1,"resetsAt":1700000000.75})") << "Usage window"
            << "1% used" << 1.0 << false << "Resets 11/14/23 10:13 PM";
        QTest::newRow("reset as text is left out")
            << QByteArray(R"({"usedPercent":1,"resetsAt":"soon"})") << "Usage window"
            << "1% used" << 1.0 << false << "";
        QTest::newRow("reset beyond any date is held to year 9999")
            << QByteArray(R"({"usedPercent":1,"resetsAt":1e300})") << "Usage window"
            << "1% used" << 1.0 << false << "Resets 12/31/99 11:59 PM";
        QTest::newRow("reset before year 1 is held to year 1")
            << QByteArray(R"({"usedPercent":1,"resetsAt":-1e300})") << "Usage window"
            << "1% used" << 1.0 << false << "Resets 1/1/01 12:00 AM";
    }

    void limitRow()
    {
        QFETCH(QByteArray, window);
        QFETCH(QString, duration);
        QFETCH(QString, percent);
        QFETCH(double, bar);
        QFETCH(bool, amber);
        QFETCH(QString, reset);

        QJsonObject limit;
        limit.insert(QStringLiteral("secondary"), QJsonDocument::fromJson(window).object());
        const auto secondary = UsageLimit::fromJson(limit).secondary;
        QVERIFY(secondary);
        const auto row = UsageViewModel::limitRow(*secondary);
        QCOMPARE(row.durationText, duration);
        QCOMPARE(row.percentText, percent);
        QCOMPARE(row.barValue, bar);
        QCOMPARE(row.emphasised, amber);
        QCOMPARE(row.resetText, reset);
    }

    // A window's length reads in the largest whole unit.
    void durationText_data()
    {
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<QString>("text");
        QTest::newRow("five hours") << qint64(300) << "5-hour window";
        QTest::newRow("seven days") << qint64(10080) << "7-day window";
        QTest::newRow("one day") << qint64(1440) << "1-day window";
        QTest::newRow("ninety minutes") << qint64(90) << "90-minute window";
        QTest::newRow("thirty hours") << qint64(1800) << "30-hour window";
        QTest::newRow("none given") << qint64(0) << "Usage window";
        QTest::newRow("negative") << qint64(-60) << "Usage window";
    }
    void durationText()
    {
        QFETCH(qint64, minutes);
        QFETCH(QString, text);
        QCOMPARE(UsageViewModel::durationText(minutes), text);
    }

    // Token activity reads as rows of figures, never as the bridge's JSON.
    void tokenActivityReadsAsRows_data()
    {
        QTest::addColumn<QByteArray>("usage");
        QTest::addColumn<QString>("rows");
        QTest::newRow("simulated agent")
            << QByteArray(R"({"source":"simulated","totalTokens":12345,"inputTokens":345,"turns":2})")
            << "Input tokens: 345\nSource: simulated\nTotal tokens: 12,345\nTurns: 2";
        QTest::newRow("nested figures") << QByteArray(R"({"last_7_days":{"output_tokens":1500.5,"capped":true}})")
                                        << "Last 7 days \u00b7 Capped: yes\nLast 7 days \u00b7 Output tokens: 1,500.5";
        QTest::newRow("a list") << QByteArray(R"({"days":[1,2,3],"note":null})") << "Days: 3 items\nNote: \u2014";
        QTest::newRow("nothing") << QByteArray("{}") << "No token activity reported.";
    }
    void tokenActivityReadsAsRows()
    {
        QFETCH(QByteArray, usage);
        QFETCH(QString, rows);
        QCOMPARE(UsageState::describeTokenActivity(QJsonDocument::fromJson(usage).object()), rows);
    }

    void tokenActivityIsBounded()
    {
        QJsonObject many;
        for (int index = 0; index < 500; ++index)
            many.insert(QStringLiteral("figure%1").arg(index, 3, 10, QLatin1Char('0')), index);
        many.insert(QStringLiteral("zzz"), QString(5000, QLatin1Char('x')));
        const auto rows = UsageState::describeTokenActivity(many).split(QLatin1Char('\n'));
        QCOMPARE(rows.size(), UsageState::maximumRows);
        QCOMPARE(rows.first(), QStringLiteral("Figure000: 0"));
        QVERIFY(UsageState::describeTokenActivity({{QStringLiteral("a"), QString(5000, QLatin1Char('x'))}}).size() <
                300);
    }

    void rowLeftOut_data()
    {
        QTest::addColumn<QByteArray>("limit");
        QTest::newRow("no window") << QByteArray(R"({"limitId":"x"})");
        QTest::newRow("window not an object") << QByteArray(R"({"primary":[50]})");
        QTest::newRow("no percent") << QByteArray(R"({"primary":{"windowDurationMins":60}})");
        QTest::newRow("percent as text") << QByteArray(R"({"primary":{"usedPercent":"50"}})");
        QTest::newRow("percent null") << QByteArray(R"({"primary":{"usedPercent":null}})");
    }

    void rowLeftOut()
    {
        QFETCH(QByteArray, limit);
        QVERIFY(!UsageLimit::fromJson(QJsonDocument::fromJson(limit).object()).primary);
    }

    void cardTitle_data()
    {
        QTest::addColumn<QByteArray>("limit");
        QTest::addColumn<QString>("title");
        QTest::newRow("name") << QByteArray(R"({"limitName":"Plan","limitId":"codex"})") << "Plan";
        QTest::newRow("empty name falls back to id") << QByteArray(R"({"limitName":"","limitId":"codex"})") << "codex";
        QTest::newRow("name not text falls back to id")
            << QByteArray(R"({"limitName":5,"limitId":"codex"})") << "codex";
        QTest::newRow("neither") << QByteArray(R"({"limitName":"","limitId":3})") << "";
    }

    void cardTitle()
    {
        QFETCH(QByteArray, limit);
        QFETCH(QString, title);
        QCOMPARE(UsageViewModel::cardTitle(UsageLimit::fromJson(QJsonDocument::fromJson(limit).object())), title);
    }

    void cardsFollowTheLimits()
    {
        UsageViewModel model;
        QVERIFY(model.cards().isEmpty());

        model.setLimits(limitsFrom(R"([
            {"limitId":"codex","primary":{"windowDurationMins":300},"secondary":{"usedPercent":20}},
            {"primary":{"usedPercent":90},"secondary":{"usedPercent":10}},
            "not an object"
        ])"));
        const auto cards = model.cards();
        QCOMPARE(cards.size(), 3);
        QCOMPARE(cards.at(0).title, QStringLiteral("codex"));
        QCOMPARE(cards.at(0).rows.size(), 1);
        QCOMPARE(cards.at(0).rows.first().percentText, QStringLiteral("20% used"));
        QCOMPARE(cards.at(1).title, QString());
        QCOMPARE(cards.at(1).rows.size(), 2);
        QCOMPARE(cards.at(1).rows.at(0).percentText, QStringLiteral("90% used"));
        QCOMPARE(cards.at(1).rows.at(1).percentText, QStringLiteral("10% used"));
        QCOMPARE(cards.at(2), (UsageLimitCard{}));
    }

    void inputsSignalOnlyRealChanges()
    {
        UsageViewModel model;
        QSignalSpy limits(&model, &UsageViewModel::limitsChanged);
        QSignalSpy usage(&model, &UsageViewModel::usageChanged);
        QSignalSpy connected(&model, &UsageViewModel::connectedChanged);

        QVERIFY(!model.canRefresh());
        model.setConnected(true);
        model.setConnected(true);
        QVERIFY(model.canRefresh());
        model.setUsage(QStringLiteral("{}"));
        model.setUsage(QStringLiteral("{}"));
        model.setLimits({UsageLimit::fromJson(objectFrom(R"({"limitId":"a"})"))});
        model.setLimits({UsageLimit::fromJson(objectFrom(R"({"limitId":"a"})"))});
        model.setConnected(false);
        QVERIFY(!model.canRefresh());

        QCOMPARE(connected.count(), 2);
        QCOMPARE(usage.count(), 1);
        QCOMPARE(limits.count(), 1);
    }

    // New limits reach only the cards of the limits that changed, came or went; cards keep their limit id.
    void cardsChangeOneByOne_data()
    {
        QTest::addColumn<QByteArray>("limits");
        QTest::addColumn<QString>("fired");
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("titles");

        QTest::newRow("one limit changed")
            << QByteArray(R"([{"limitId":"a","primary":{"usedPercent":10}},{"limitId":"b","primary":{"usedPercent":55}},
                              {"limitId":"c","primary":{"usedPercent":30}}])")
            << "changed 1" << 1 << QStringList{"a", "b", "c"};
        QTest::newRow("one limit came first")
            << QByteArray(R"([{"limitId":"0"},{"limitId":"a","primary":{"usedPercent":10}},
                              {"limitId":"b","primary":{"usedPercent":20}},{"limitId":"c","primary":{"usedPercent":30}}])")
            << "inserted 1" << 0 << QStringList{"0", "a", "b", "c"};
        QTest::newRow("one limit went")
            << QByteArray(
                   R"([{"limitId":"a","primary":{"usedPercent":10}},{"limitId":"c","primary":{"usedPercent":30}}])")
            << "removed 1" << 1 << QStringList{"a", "c"};
        QTest::newRow("the last limit renamed")
            << QByteArray(R"([{"limitId":"a","primary":{"usedPercent":10}},{"limitId":"b","primary":{"usedPercent":20}},
                              {"limitId":"c","limitName":"Extra","primary":{"usedPercent":30}}])")
            << "changed 1" << 2 << QStringList{"a", "b", "Extra"};
        QTest::newRow("another limit in place of one")
            << QByteArray(R"([{"limitId":"a","primary":{"usedPercent":10}},{"limitId":"x"},
                              {"limitId":"c","primary":{"usedPercent":30}}])")
            << "inserted 1, removed 1" << 1 << QStringList{"a", "x", "c"};
        QTest::newRow("nothing left") << QByteArray("[]") << "removed 3" << 0 << QStringList();
    }

    void cardsChangeOneByOne()
    {
        QFETCH(QByteArray, limits);
        QFETCH(QString, fired);
        QFETCH(int, row);
        QFETCH(QStringList, titles);

        UsageViewModel model;
        model.setLimits(limitsFrom(R"([{"limitId":"a","primary":{"usedPercent":10}},
            {"limitId":"b","primary":{"usedPercent":20}},{"limitId":"c","primary":{"usedPercent":30}}])"));
        RowSignalSpy rows(model);
        model.setLimits(limitsFrom(limits.constData()));
        QCOMPARE(rows.counts(), fired);

        QStringList shown;
        for (int index = 0; index < model.rowCount(); ++index)
            shown.append(model.index(index).data().toString());
        QCOMPARE(shown, titles);
        if (!rows.changed.isEmpty())
            QCOMPARE(rows.changed.first().at(0).toModelIndex().row(), row);
        else if (!rows.inserted.isEmpty())
            QCOMPARE(rows.inserted.first().at(1).toInt(), row);
        else
            QCOMPARE(rows.removed.first().at(1).toInt(), row);
        // The cards are those of the new limits, as if made afresh.
        QList<UsageLimitCard> fresh;
        for (const auto &limit : model.limits())
            fresh.append(UsageViewModel::card(limit));
        QCOMPARE(model.cards(), fresh);
        QCOMPARE(model.limits(), limitsFrom(limits.constData()));
    }

private:
    std::unique_ptr<LocaleScope> m_locale;
};

QUILLMAR_TEST(UsageViewModelTest)
#include "UsageViewModelTest.moc"
