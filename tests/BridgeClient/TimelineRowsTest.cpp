#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "StateTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QSignalSpy>
#include <QTest>

using namespace StateTest;

namespace {
const QString shown = QStringLiteral("shown");

QJsonObject delta(const QString &thread, const QString &item)
{
    return bridgeEvent(QStringLiteral("item/agentMessage/delta"), {{QStringLiteral("threadId"), thread},
                                                                   {QStringLiteral("itemId"), item},
                                                                   {QStringLiteral("delta"), QStringLiteral("more ")}});
}

QJsonObject completed(const QString &thread, const QString &item)
{
    return bridgeEvent(QStringLiteral("item/completed"),
                       {{QStringLiteral("threadId"), thread},
                        {QStringLiteral("item"), QJsonObject{{QStringLiteral("type"), QStringLiteral("agentMessage")},
                                                             {QStringLiteral("id"), item},
                                                             {QStringLiteral("text"), QStringLiteral("Done.")}}}});
}
// The row signals of the shown timeline, as steps, in the order they came.
struct RowSignals
{
    explicit RowSignals(ChatsState &chats)
    {
        QObject::connect(&chats, &ChatsState::entryRowsRemoved, &context,
                         [this](qsizetype first, qsizetype count) { steps.append({RowStep::Removed, first, count}); });
        QObject::connect(&chats, &ChatsState::entryRowsInserted, &context,
                         [this](qsizetype first, qsizetype count) { steps.append({RowStep::Inserted, first, count}); });
        QObject::connect(&chats, &ChatsState::entryRowsChanged, &context,
                         [this](qsizetype first, qsizetype count) { steps.append({RowStep::Changed, first, count}); });
        QObject::connect(&chats, &ChatsState::entriesReplaced, &context, [this] { ++replaced; });
    }

    QObject context;
    RowSteps steps;
    int replaced = 0;
};
} // namespace

// Which rows of the shown chat's timeline each change touched, as a conversation list needs to know.
class TimelineRowsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void eachEventNamesTheRowsItChanged_data()
    {
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<RowSteps>("expected");

        QTest::newRow("a delta to a row") << delta(shown, "r1") << RowSteps{{RowStep::Changed, 1, 1}};
        QTest::newRow("a delta that starts a row") << delta(shown, "new") << RowSteps{{RowStep::Inserted, 3, 1}};
        QTest::newRow("a finished row") << completed(shown, "r0") << RowSteps{{RowStep::Changed, 0, 1}};
        QTest::newRow("a row of another chat") << delta(QStringLiteral("other"), "r1") << RowSteps();
    }

    void eachEventNamesTheRowsItChanged()
    {
        QFETCH(QJsonObject, event);
        QFETCH(RowSteps, expected);

        Remote remote(QStringLiteral("p"));
        remote.chats().selectChat(chat(shown));
        for (const auto *item : {"r0", "r1", "r2"})
            remote.dispatchEvent(completed(shown, QString::fromLatin1(item)));
        auto &chats = remote.chats();
        QSignalSpy entries(&chats, &ChatsState::entriesChanged);
        RowSignals rows(chats);

        remote.dispatchEvent(event);
        QCOMPARE(rows.steps, expected);
        QCOMPARE(rows.replaced, 0);
        QCOMPARE(entries.count(), expected.size());
    }

    // Anything but one change of the shown timeline replaces the rows: another chat, or changes the
    // view missed.
    void otherPublicationsReplaceTheRows()
    {
        Remote remote(QStringLiteral("p"));
        auto &chats = remote.chats();
        remote.chats().selectChat(chat(shown));
        remote.dispatchEvent(completed(shown, "r0"));
        remote.dispatchEvent(completed(QStringLiteral("other"), "o0"));
        remote.dispatchEvent(completed(QStringLiteral("other"), "o1"));
        RowSignals rows(chats);

        remote.chats().selectChat(chat(QStringLiteral("other")));
        QCOMPARE(rows.replaced, 1);
        QVERIFY(rows.steps.isEmpty());
        QCOMPARE(chats.entries().size(), 2);

        auto &store = chats.timelines();
        const auto before = store.view(shown);
        store.appendText(shown, QStringLiteral("r0"), QStringLiteral("CODEX"), QStringLiteral("a"));
        QCOMPARE(store.view(shown).changeSince(before).value_or(RowSteps()), (RowSteps{{RowStep::Changed, 0, 1}}));
        store.appendText(shown, QStringLiteral("r0"), QStringLiteral("CODEX"), QStringLiteral("b"));
        QVERIFY(!store.view(shown).changeSince(before));
        QVERIFY(!store.view(QStringLiteral("other")).changeSince(before));
    }
};

QUILLMAR_TEST(TimelineRowsTest)
#include "TimelineRowsTest.moc"
