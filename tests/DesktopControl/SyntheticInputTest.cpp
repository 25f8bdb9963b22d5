#include "DesktopControl/SyntheticInput.h"

#include "DesktopControl/HelperMode.h"
#include "FakeDesktopSystem.h"
#include "TestRegistry.h"

#include <QJsonDocument>
#include <QTest>

namespace {
const QStringList focusStep = {"activate 4242", "raise 3"};

FakeDesktopSystem desktop()
{
    FakeDesktopSystem system;
    system.windowList = {FakeDesktopSystem::window(3, "Main", {100, 50, 1000, 800})};
    return system;
}

QJsonObject run(FakeDesktopSystem &system, QJsonObject request)
{
    request.insert("passive", true);
    return QJsonDocument::fromJson(DesktopControl::answer(QJsonDocument(request).toJson(), system)).object();
}

const QJsonObject ok{{"ok", true}};
} // namespace

class SyntheticInputTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void click_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("outcome");
        const QString invalid = "Invalid click location";
        const QString moved = "The Codex window moved. Refresh the view before clicking.";
        QTest::newRow("corner") << QJsonObject{{"nx", 0}, {"ny", 1}} << "click 100,850";
        QTest::newRow("middle") << QJsonObject{{"nx", 0.5}, {"ny", 0.25}} << "click 600,250";
        QTest::newRow("beyond the edge") << QJsonObject{{"nx", 1.0001}, {"ny", 0.5}} << invalid;
        QTest::newRow("negative") << QJsonObject{{"nx", -0.1}, {"ny", 0.5}} << invalid;
        QTest::newRow("no ny") << QJsonObject{{"nx", 0.5}} << invalid;
        QTest::newRow("nx as text") << QJsonObject{{"nx", "0.5"}, {"ny", 0.5}} << invalid;
        QTest::newRow("frame off by 1.99")
            << QJsonObject{{"nx", 0}, {"ny", 0}, {"x", 101.99}, {"y", 50}, {"width", 1000}, {"height", 800}}
            << "click 100,50";
        QTest::newRow("frame off by 2") << QJsonObject{{"nx", 0}, {"ny", 0},       {"x", 102},
                                                       {"y", 50}, {"width", 1000}, {"height", 800}}
                                        << moved;
        QTest::newRow("height off by 2") << QJsonObject{{"nx", 0}, {"ny", 0},       {"x", 100},
                                                        {"y", 50}, {"width", 1000}, {"height", 798}}
                                         << moved;
        QTest::newRow("only x and y: no frame check")
            << QJsonObject{{"nx", 0}, {"ny", 0}, {"x", 900}, {"y", 900}} << "click 100,50";
    }

    void click()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QString, outcome);
        auto system = desktop();
        request.insert("action", "click");
        const auto reply = run(system, request);
        if (outcome.startsWith("click")) {
            QCOMPARE(reply, ok);
            QCOMPARE(system.events, focusStep + QStringList{outcome});
        } else {
            QCOMPARE(reply, (QJsonObject{{"error", outcome}}));
            QCOMPARE(system.events, focusStep);
        }
    }

    void scrollIsClampedAndWhole_data()
    {
        QTest::addColumn<QJsonValue>("dy");
        QTest::addColumn<int>("scrolled");
        QTest::newRow("up") << QJsonValue(120) << 120;
        QTest::newRow("far up") << QJsonValue(1000) << 600;
        QTest::newRow("far down") << QJsonValue(-1000) << -600;
        QTest::newRow("fractional") << QJsonValue(12.5) << 0;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 0;
    }

    void scrollIsClampedAndWhole()
    {
        QFETCH(QJsonValue, dy);
        QFETCH(int, scrolled);
        auto system = desktop();
        QJsonObject request{{"action", "scroll"}};
        if (!dy.isUndefined())
            request.insert("dy", dy);
        QCOMPARE(run(system, request), ok);
        QCOMPARE(system.events.last(), QStringLiteral("scroll %1 at 600,450").arg(scrolled));
    }

    void typingComesInWholeChunks()
    {
        auto system = desktop();
        const QString text(8000, QLatin1Char('a'));
        QCOMPARE(run(system, {{"action", "type"}, {"text", text}}), ok);
        const auto typed = system.events.mid(focusStep.size());
        QCOMPARE(typed.size(), 250);
        QCOMPARE(typed.first(), "type " + QString(32, QLatin1Char('a')));

        system.events.clear();
        QCOMPARE(run(system, {{"action", "type"}, {"text", text + "b"}}),
                 (QJsonObject{{"error", "Enter up to 8,000 characters at a time."}}));
        QCOMPARE(system.events, focusStep);

        system.events.clear();
        QCOMPARE(run(system, {{"action", "type"}, {"text", ""}}), ok);
        QCOMPARE(system.events, focusStep);
    }

    void aCharacterIsNeverCutInTwo()
    {
        // 31 units and then a character of two: the pair goes whole into the second piece.
        const auto text = QString(31, QLatin1Char('x')) + QString::fromUtf8("😀") + QStringLiteral("yz");
        const auto chunks = DesktopControl::typingChunks(text);
        QCOMPARE(chunks, (QStringList{QString(31, QLatin1Char('x')), QString::fromUtf8("😀") + "yz"}));
        QCOMPARE(DesktopControl::typingChunks(QString(64, QLatin1Char('q'))).size(), 2);
    }

    void typingStopsWhenAnotherWindowTakesTheFocus()
    {
        struct StolenFocus : FakeDesktopSystem
        {
            bool typeText(const QString &text) override
            {
                frontmost = 1;
                return FakeDesktopSystem::typeText(text);
            }
        } system;
        system.windowList = desktop().windowList;
        QCOMPARE(run(system, {{"action", "type"}, {"text", QString(40, QLatin1Char('a'))}}),
                 (QJsonObject{{"error", "Codex could not be focused. Try again."}}));
        QCOMPARE(system.events, focusStep + QStringList{"type " + QString(32, QLatin1Char('a'))});
    }

    void keys_data()
    {
        QTest::addColumn<QJsonValue>("key");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("select all") << QJsonValue("Select all") << "key 0";
        QTest::newRow("return") << QJsonValue("Return") << "key 1";
        QTest::newRow("delete") << QJsonValue("Delete") << "key 4";
        QTest::newRow("right") << QJsonValue("Right") << "key 8";
        QTest::newRow("lower case is another name") << QJsonValue("select all") << "Unsupported key";
        QTest::newRow("not text") << QJsonValue(36) << "Unsupported key";
    }

    void keys()
    {
        QFETCH(QJsonValue, key);
        QFETCH(QString, outcome);
        auto system = desktop();
        const auto reply = run(system, {{"action", "key"}, {"key", key}});
        if (outcome.startsWith("key ")) {
            QCOMPARE(reply, ok);
            QCOMPARE(system.events.last(), outcome);
        } else {
            QCOMPARE(reply, (QJsonObject{{"error", outcome}}));
            QCOMPARE(system.events, focusStep);
        }
    }

    void focusHeldElsewherePostsNothing()
    {
        auto system = desktop();
        system.frontmost = 1;
        system.focusHeldElsewhere = true;
        QCOMPARE(run(system, {{"action", "click"}, {"nx", 0.5}, {"ny", 0.5}}),
                 (QJsonObject{{"error", "Codex could not be focused. Try again."}}));
        QCOMPARE(system.events, focusStep);
    }
};

QUILLMAR_TEST(SyntheticInputTest)
#include "SyntheticInputTest.moc"
