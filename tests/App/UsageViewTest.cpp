#include "Usage/UsageView.h"

#include "BridgeClient/Remote.h"
#include "Kit/Card.h"
#include "TestRegistry.h"
#include "Usage/UsageState.h"
#include "Usage/UsageViewModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {
QList<UsageLimit> limitsFrom(const char *json)
{
    QList<UsageLimit> limits;
    for (const QJsonValue &value : QJsonDocument::fromJson(json).array())
        limits.append(UsageLimit::fromJson(value.toObject()));
    return limits;
}
} // namespace

class UsageViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyScreenShowsOnlyHeadingAndActivity()
    {
        UsageView view;
        QVERIFY(view.findChildren<Card *>(QStringLiteral("usageCard")).isEmpty());
        auto *toggle = view.findChild<QToolButton *>(QStringLiteral("tokenActivityToggle"));
        auto *activity = view.findChild<QLabel *>(QStringLiteral("tokenActivityText"));
        QVERIFY(toggle && activity);
        QVERIFY(!toggle->isChecked());
        QVERIFY(activity->isHidden());

        view.model()->setUsage(QStringLiteral("Token activity unavailable: <b>offline</b>"));
        toggle->click();
        QVERIFY(!activity->isHidden());
        QCOMPARE(activity->text(), QStringLiteral("Token activity unavailable: <b>offline</b>"));
        QCOMPARE(activity->textFormat(), Qt::PlainText);
    }

    void refreshFollowsTheConnection()
    {
        UsageView view;
        auto *refresh = view.findChild<QToolButton *>(QStringLiteral("refreshButton"));
        QVERIFY(refresh);
        QVERIFY(!refresh->isEnabled());
        QSignalSpy requested(&view, &UsageView::refreshRequested);

        view.model()->setConnected(true);
        QVERIFY(refresh->isEnabled());
        refresh->click();
        QCOMPARE(requested.count(), 1);

        view.model()->setConnected(false);
        QVERIFY(!refresh->isEnabled());
    }

    void cardsFollowTheLimits()
    {
        UsageView view;
        view.model()->setLimits(limitsFrom(R"([
            {"limitName":"Codex","primary":{"windowDurationMins":300},"secondary":{"usedPercent":130}},
            {"limitId":"extra","primary":{"usedPercent":12},"secondary":{"usedPercent":20,"resetsAt":1700000000}}
        ])"));
        auto cards = view.findChildren<Card *>(QStringLiteral("usageCard"));
        QCOMPARE(cards.size(), 2);
        QCOMPARE(cards.at(0)->findChild<QLabel *>(QStringLiteral("cardTitle"))->text(), QStringLiteral("Codex"));
        QCOMPARE(cards.at(0)->findChildren<QWidget *>(QStringLiteral("usageRow")).size(), 1);
        auto *bar = cards.at(0)->findChild<QProgressBar *>(QStringLiteral("usageBar"));
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(cards.at(0)->findChild<QLabel *>(QStringLiteral("percentText"))->text(), QStringLiteral("130% used"));
        QCOMPARE(cards.at(1)->findChildren<QWidget *>(QStringLiteral("usageRow")).size(), 2);
        QCOMPARE(cards.at(1)->findChildren<QLabel *>(QStringLiteral("resetText")).size(), 1);

        view.model()->setLimits({});
        QVERIFY(view.findChildren<Card *>(QStringLiteral("usageCard")).isEmpty());
    }

    // A card stays while its limit is listed: a change redraws what it shows, a new limit adds a card
    // in its place.
    void cardsStayWithTheirLimit()
    {
        UsageView view;
        view.model()->setLimits(limitsFrom(R"([{"limitId":"a","primary":{"usedPercent":10}},
                                                 {"limitId":"c","primary":{"usedPercent":30}}])"));
        const auto before = view.findChildren<Card *>(QStringLiteral("usageCard"));
        QCOMPARE(before.size(), 2);
        const QPointer<Card> first = before.at(0), second = before.at(1);

        view.model()->setLimits(limitsFrom(R"([{"limitId":"a","primary":{"usedPercent":10}},{"limitId":"b"},
                                                 {"limitId":"c","primary":{"usedPercent":95}}])"));
        QVERIFY(first && second);
        QCOMPARE(second->findChild<QLabel *>(QStringLiteral("percentText"))->text(), QStringLiteral("95% used"));
        QCOMPARE(first->findChild<QLabel *>(QStringLiteral("percentText"))->text(), QStringLiteral("10% used"));
        QStringList titles;
        for (const auto *card : view.findChildren<Card *>(QStringLiteral("usageCard")))
            titles.append(card->findChild<QLabel *>(QStringLiteral("cardTitle"))->text());
        titles.sort();
        QCOMPARE(titles, (QStringList{"a", "b", "c"}));

        view.model()->setLimits(limitsFrom(R"([{"limitId":"c","primary":{"usedPercent":95}}])"));
        QVERIFY(!first);
        QVERIFY(second);
        QCOMPARE(view.findChildren<Card *>(QStringLiteral("usageCard")).size(), 1);
    }

    // The screen draws the client it is given and nothing of the one it showed before.
    void followsTheShownClient()
    {
        Remote first(QStringLiteral("first"));
        Remote second(QStringLiteral("second"));
        first.usage().applyRateLimits(QJsonDocument::fromJson(R"({"rateLimitsByLimitId":{
            "codex":{"limitId":"codex","primary":{"usedPercent":40}},
            "extra":{"limitId":"extra","primary":{"usedPercent":90}}}})")
                                          .object());

        UsageView view;
        view.setClient(&first);
        QCOMPARE(view.findChildren<Card *>(QStringLiteral("usageCard")).size(), 2);

        view.setClient(&second);
        QVERIFY(view.findChildren<Card *>(QStringLiteral("usageCard")).isEmpty());
        first.usage().applyRateLimits(QJsonDocument::fromJson(R"({"rateLimits":{"limitId":"codex"}})").object());
        second.usage().applyRateLimits(QJsonDocument::fromJson(R"({"rateLimitsByLimitId":{
            "a":{"limitId":"a"},"b":{"limitId":"b"},"c":{"limitId":"c"}}})")
                                           .object());
        QCOMPARE(view.findChildren<Card *>(QStringLiteral("usageCard")).size(), 3);
    }
};

QUILLMAR_TEST(UsageViewTest)
#include "UsageViewTest.moc"
