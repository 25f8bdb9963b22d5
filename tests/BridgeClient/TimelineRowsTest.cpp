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
        QTest::addColumn<QList<TimelineChange>>("expected");

        QTest::newRow("a delta to a row")
            << delta(shown, "r1") << QList<TimelineChange>{{TimelineChange::Changed, 1, 1}};
        QTest::newRow("a delta that starts a row")
            << delta(shown, "new") << QList<TimelineChange>{{TimelineChange::Inserted, 3, 3}};
        QTest::newRow("a finished row") << completed(shown, "r0")
                                        << QList<TimelineChange>{{TimelineChange::Changed, 0, 0}};
        QTest::newRow("a row of another chat") << delta(QStringLiteral("other"), "r1") << QList<TimelineChange>();
    }

    void eachEventNamesTheRowsItChanged()
    {
        QFETCH(QJsonObject, event);
        QFETCH(QList<TimelineChange>, expected);

        Remote remote(QStringLiteral("p"));
        remote.chats().selectChat(chat(shown));
        for (const auto *item : {"r0", "r1", "r2"})
            remote.dispatchEvent(completed(shown, QString::fromLatin1(item)));
        auto &chats = remote.chats();
        QSignalSpy entries(&chats, &ChatsState::entriesChanged);
        QSignalSpy rows(&chats, &ChatsState::entryRowsChanged);

        remote.dispatchEvent(event);
        QList<TimelineChange> reported;
        for (const auto &arguments : std::as_const(rows))
            reported.append(arguments.first().value<TimelineChange>());
        QCOMPARE(reported, expected);
        QCOMPARE(entries.count(), expected.size());
    }

    // Anything but one change of the shown timeline is a reset: another chat, or changes the view missed.
    void otherPublicationsAreResets()
    {
        Remote remote(QStringLiteral("p"));
        auto &chats = remote.chats();
        remote.chats().selectChat(chat(shown));
        remote.dispatchEvent(completed(shown, "r0"));
        remote.dispatchEvent(completed(QStringLiteral("other"), "o0"));
        remote.dispatchEvent(completed(QStringLiteral("other"), "o1"));
        QSignalSpy rows(&chats, &ChatsState::entryRowsChanged);

        remote.chats().selectChat(chat(QStringLiteral("other")));
        QCOMPARE(rows.count(), 1);
        QCOMPARE(rows.first().first().value<TimelineChange>(), TimelineChange());
        QCOMPARE(chats.entries().size(), 2);

        auto &store = chats.timelines();
        const auto before = store.view(shown);
        store.appendText(shown, QStringLiteral("r0"), QStringLiteral("CODEX"), QStringLiteral("a"));
        QCOMPARE(store.view(shown).changeSince(before), (TimelineChange{TimelineChange::Changed, 0, 0}));
        store.appendText(shown, QStringLiteral("r0"), QStringLiteral("CODEX"), QStringLiteral("b"));
        QCOMPARE(store.view(shown).changeSince(before), TimelineChange());
        QCOMPARE(store.view(QStringLiteral("other")).changeSince(before), TimelineChange());
    }
};

QUILLMAR_TEST(TimelineRowsTest)
#include "TimelineRowsTest.moc"
