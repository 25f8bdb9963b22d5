#include "Usage/UsageState.h"

#include "Core/QuillmarError.h"
#include "FakeBridgeLink.h"
#include "TestRegistry.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace {
QJsonObject objectFrom(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonObject agentNamed(const QString &kind)
{
    return kind.isNull() ? QJsonObject() : QJsonObject{{QStringLiteral("agent"), kind}};
}
} // namespace

// What a client keeps of a bridge's usage when the agent behind that bridge changes.
class UsageStateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The plan, limits and activity read from one agent go when a reply names another, and the new
    // agent's are read at once: here an agent that answers with a plan of its own, or one that refuses.
    void keptFiguresBelongToTheirAgent_data()
    {
        QTest::addColumn<QStringList>("later"); // the agents named by the replies after the figures were read
        QTest::addColumn<bool>("refuses");      // the new agent refuses account reads
        QTest::addColumn<QString>("card");      // the card's title afterwards; empty: none
        QTest::addColumn<QString>("error");
        const QString signedOut = QStringLiteral("Codex is not signed in on this computer.");
        QTest::newRow("the same agent") << QStringList{"simulated"} << false << "Simulated plan" << "";
        QTest::newRow("a reply that does not say") << QStringList{QString()} << false << "Simulated plan" << "";
        QTest::newRow("a bridge too old to say") << QStringList{""} << false << "Simulated plan" << "";
        QTest::newRow("the real agent") << QStringList{"codex"} << false << "Pro" << "";
        QTest::newRow("the real agent, not signed in") << QStringList{"codex"} << true << "" << signedOut;
        QTest::newRow("the real agent after one that does not say")
            << QStringList{"", "codex"} << true << "" << signedOut;
        QTest::newRow("the real agent and back") << QStringList{"codex", "simulated"} << false << "Pro" << "";
    }

    void keptFiguresBelongToTheirAgent()
    {
        QFETCH(QStringList, later);
        QFETCH(bool, refuses);
        QFETCH(QString, card);
        QFETCH(QString, error);
        FakeBridgeLink link;
        UsageState usage(link);
        link.applySnapshot(agentNamed(QStringLiteral("simulated")));
        usage.applyRateLimits(objectFrom(R"({"rateLimits":{"limitId":"codex","limitName":"Simulated plan",)"
                                         R"("primary":{"usedPercent":100,"windowDurationMins":300}}})"));
        usage.setUsage(QStringLiteral("Total tokens: 3"));
        QCOMPARE(usage.limitNotices().size(), 1);
        link.answer = [refuses, error](const FakeBridgeLink::Call &call) -> QJsonObject {
            if (refuses)
                throw QuillmarError(QStringLiteral("Quillmar"), 1, error);
            if (call.method == QLatin1String("account/rateLimits/read"))
                return objectFrom(R"({"rateLimits":{"limitId":"codex","limitName":"Pro",)"
                                  R"("primary":{"usedPercent":10,"windowDurationMins":300}}})");
            return objectFrom(R"({"totalTokens":5})");
        };

        for (const auto &agent : later)
            link.applySnapshot(agentNamed(agent));
        const bool changed = card != QLatin1String("Simulated plan");
        QTRY_COMPARE(usage.refreshError(), error);
        QCOMPARE(usage.limits().isEmpty(), card.isEmpty());
        if (!card.isEmpty())
            QCOMPARE(usage.limits().first().shownName(), card);
        // The used-up window of the old plan raises no notice for the new agent.
        QCOMPARE(usage.limitNotices().isEmpty(), changed);
        QCOMPARE(usage.usage(), changed ? (refuses ? QString() : QStringLiteral("Total tokens: 5"))
                                        : QStringLiteral("Total tokens: 3"));
        QCOMPARE(link.steps().isEmpty(), !changed);
    }
};

QUILLMAR_TEST(UsageStateTest)
#include "UsageStateTest.moc"
