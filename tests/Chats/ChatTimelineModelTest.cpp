#include "BridgeClient/BridgeParts.h"
#include "Chats/ChatTimelineModel.h"
#include "FakeBridgeLink.h"
#include "ManualClock.h"
#include "RowSignalSpy.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QTest>

#include <functional>
#include <memory>

namespace {
const QString chatID = QStringLiteral("T");

Entry row(const QString &id, const QString &text, const QString &role = QStringLiteral("CODEX"))
{
    return Entry{id, role, text, {}, {}};
}

QJsonObject eventElement(const QString &method, QJsonObject params, const QString &thread = chatID)
{
    params.insert(QStringLiteral("threadId"), thread);
    return {{QStringLiteral("message"),
             QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("params"), params}}}};
}

QJsonObject delta(const QString &item, const QString &text, const QString &thread = chatID)
{
    return eventElement(QStringLiteral("item/agentMessage/delta"),
                        {{QStringLiteral("itemId"), item}, {QStringLiteral("delta"), text}}, thread);
}

QJsonObject turnEvent(const QString &method, const QString &turn)
{
    return eventElement(method, {{QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), turn}}}});
}

// The rows as "id=text", in order.
QStringList shown(const QList<Entry> &rows)
{
    QStringList texts;
    for (const auto &entry : rows)
        texts.append(entry.id + QLatin1Char('=') + entry.text);
    return texts;
}

QStringList shown(const QAbstractItemModel &model)
{
    QStringList texts;
    for (int index = 0; index < model.rowCount(); ++index) {
        const auto at = model.index(index, 0);
        texts.append(at.data(ChatTimelineModel::IdRole).toString() + QLatin1Char('=') +
                     at.data(ChatTimelineModel::TextRole).toString());
    }
    return texts;
}

// A page load that is under way while the chat's events go on: what happens before it starts, in its
// gap, and the page that ends it.
struct Merge
{
    std::function<void(FakeBridgeLink &)> before;
    std::function<void(FakeBridgeLink &)> during;
    QList<Entry> page;
    bool older = false;
    std::optional<QString> serverTurn;
    QSet<QString> finished;
    // Another load of the chat begins after this one, whose page then comes too late.
    bool superseded = false;

    QStringList rows;
    QString running;
    // The model's signals for the page alone.
    QString rowSignals;
};

const QHash<QString, Merge> &merges()
{
    const auto nothing = [](FakeBridgeLink &) {};
    static const QHash<QString, Merge> cases{
        {QStringLiteral("a new row streamed during the load is kept at the end"),
         {nothing,
          [](FakeBridgeLink &link) { link.dispatchEvent(delta(QStringLiteral("a2"), QStringLiteral("Hi"))); },
          {row(QStringLiteral("u1"), QStringLiteral("Question"), QStringLiteral("YOU")),
           row(QStringLiteral("a1"), QStringLiteral("Answer")), row(QStringLiteral("a3"), QStringLiteral("Later"))},
          false,
          std::nullopt,
          {},
          false,
          {QStringLiteral("u1=Question"), QStringLiteral("a1=Answer"), QStringLiteral("a3=Later"),
           QStringLiteral("a2=Hi")},
          QString(),
          QStringLiteral("inserted 1")}},
        {QStringLiteral("a row streamed on during the load keeps its text over the page's shorter one"),
         {[](FakeBridgeLink &link) { link.dispatchEvent(delta(QStringLiteral("a2"), QStringLiteral("Hel"))); },
          [](FakeBridgeLink &link) { link.dispatchEvent(delta(QStringLiteral("a2"), QStringLiteral("lo"))); },
          {row(QStringLiteral("u1"), QStringLiteral("Question"), QStringLiteral("YOU")),
           row(QStringLiteral("a1"), QStringLiteral("Answer")), row(QStringLiteral("a2"), QStringLiteral("Hel"))},
          false,
          std::nullopt,
          {},
          false,
          {QStringLiteral("u1=Question"), QStringLiteral("a1=Answer"), QStringLiteral("a2=Hello")},
          QString(),
          QString()}},
        {QStringLiteral("a row changed before the load takes the page's version"),
         {[](FakeBridgeLink &link) { link.dispatchEvent(delta(QStringLiteral("a1"), QStringLiteral(" so far"))); },
          nothing,
          {row(QStringLiteral("u1"), QStringLiteral("Question"), QStringLiteral("YOU")),
           row(QStringLiteral("a1"), QStringLiteral("Answer, final"))},
          false,
          std::nullopt,
          {},
          false,
          {QStringLiteral("u1=Question"), QStringLiteral("a1=Answer, final")},
          QString(),
          QStringLiteral("changed 1")}},
        {QStringLiteral("a row changed before the load goes when the newest page lacks it"),
         {[](FakeBridgeLink &link) { link.dispatchEvent(delta(QStringLiteral("x1"), QStringLiteral("Stray"))); },
          nothing,
          {row(QStringLiteral("u1"), QStringLiteral("Question"), QStringLiteral("YOU")),
           row(QStringLiteral("a1"), QStringLiteral("Answer"))},
          false,
          std::nullopt,
          {},
          false,
          {QStringLiteral("u1=Question"), QStringLiteral("a1=Answer")},
          QString(),
          QStringLiteral("removed 1")}},
        {QStringLiteral("a row of the running turn stays though the page lacks it"),
         {[](FakeBridgeLink &link) {
              link.dispatchEvent(turnEvent(QStringLiteral("turn/started"), QStringLiteral("t2")));
              link.dispatchEvent(delta(QStringLiteral("a2"), QStringLiteral("Working")));
          },
          nothing,
          {row(QStringLiteral("u1"), QStringLiteral("Question"), QStringLiteral("YOU")),
           row(QStringLiteral("a1"), QStringLiteral("Answer"))},
          false,
          QStringLiteral("t2"),
          {QStringLiteral("t1")},
          false,
          {QStringLiteral("u1=Question"), QStringLiteral("a1=Answer"), QStringLiteral("a2=Working")},
          QStringLiteral("t2"),
          QString()}},
        {QStringLiteral("a turn that ended during the load is not revived by the page"),
         {[](FakeBridgeLink &link) {
              link.dispatchEvent(turnEvent(QStringLiteral("turn/started"), QStringLiteral("t2")));
              link.dispatchEvent(delta(QStringLiteral("a2"), QStringLiteral("Done")));
          },
          [](FakeBridgeLink &link) {
              // The reload that a finished turn starts waits until the bridge is back.
              link.isConnected = false;
              link.dispatchEvent(turnEvent(QStringLiteral("turn/completed"), QStringLiteral("t2")));
              link.isConnected = true;
          },
          {row(QStringLiteral("u1"), QStringLiteral("Question"), QStringLiteral("YOU")),
           row(QStringLiteral("a1"), QStringLiteral("Answer")), row(QStringLiteral("a2"), QStringLiteral("Done!"))},
          false,
          QStringLiteral("t2"),
          {QStringLiteral("t1")},
          false,
          {QStringLiteral("u1=Question"), QStringLiteral("a1=Answer"), QStringLiteral("a2=Done!")},
          QString(),
          QStringLiteral("changed 1")}},
        {QStringLiteral("the page's finished turn gives way to its newer running one"),
         {[](FakeBridgeLink &link) {
              link.dispatchEvent(turnEvent(QStringLiteral("turn/started"), QStringLiteral("t2")));
          },
          nothing,
          {row(QStringLiteral("u1"), QStringLiteral("Question"), QStringLiteral("YOU")),
           row(QStringLiteral("a1"), QStringLiteral("Answer")), row(QStringLiteral("u3"), QStringLiteral("Next"))},
          false,
          QStringLiteral("t3"),
          {QStringLiteral("t1"), QStringLiteral("t2")},
          false,
          {QStringLiteral("u1=Question"), QStringLiteral("a1=Answer"), QStringLiteral("u3=Next")},
          QStringLiteral("t3"),
          QStringLiteral("inserted 1")}},
        {QStringLiteral("a running turn the page does not show finished stays"),
         {[](FakeBridgeLink &link) {
              link.dispatchEvent(turnEvent(QStringLiteral("turn/started"), QStringLiteral("t2")));
          },
          nothing,
          {row(QStringLiteral("u1"), QStringLiteral("Question"), QStringLiteral("YOU")),
           row(QStringLiteral("a1"), QStringLiteral("Answer"))},
          false,
          std::nullopt,
          {QStringLiteral("t1")},
          false,
          {QStringLiteral("u1=Question"), QStringLiteral("a1=Answer")},
          QStringLiteral("t2"),
          QString()}},
        {QStringLiteral("the page of a superseded load is dropped whole"),
         {nothing,
          nothing,
          {row(QStringLiteral("a1"), QStringLiteral("Rewritten")), row(QStringLiteral("a9"), QStringLiteral("Extra"))},
          false,
          QStringLiteral("t9"),
          {},
          true,
          {QStringLiteral("u1=Question"), QStringLiteral("a1=Answer")},
          QString(),
          QString()}},
        {QStringLiteral("an older page is one insertion at the top"),
         {nothing,
          [](FakeBridgeLink &link) { link.dispatchEvent(delta(QStringLiteral("a2"), QStringLiteral("Live"))); },
          {row(QStringLiteral("u0"), QStringLiteral("Earlier"), QStringLiteral("YOU")),
           row(QStringLiteral("a0"), QStringLiteral("Earlier answer")),
           row(QStringLiteral("u1"), QStringLiteral("Question, as the page has it"), QStringLiteral("YOU"))},
          true,
          std::nullopt,
          {},
          false,
          {QStringLiteral("u0=Earlier"), QStringLiteral("a0=Earlier answer"), QStringLiteral("u1=Question"),
           QStringLiteral("a1=Answer"), QStringLiteral("a2=Live")},
          QString(),
          QStringLiteral("inserted 1")}},
    };
    return cases;
}
} // namespace

// The selected chat's rows as a list model: how the timeline store merges a page with the rows that
// changed while it loaded, and the one row signal that each change gives the model.
class ChatTimelineModelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<FakeBridgeLink> link;
    std::unique_ptr<BridgeParts> parts;

    ChatsState &chats() { return parts->chats; }
    ChatSessionStore &store() { return parts->chats.timelines(); }

    Chat chatOf(const QString &id) const
    {
        return Chat{id, QStringLiteral("Chat ") + id, QString(), QStringLiteral("idle"), 0, std::nullopt};
    }

    // Merges a page the way a finished load does, and shows it.
    std::optional<RowSteps> merge(const ChatHistoryTicket &ticket, const QList<Entry> &page, bool older = false,
                                  const std::optional<QString> &serverTurn = std::nullopt,
                                  const QSet<QString> &finished = {})
    {
        auto steps = store().applyLoadedPage(ticket, page, QStringLiteral("older"), older, serverTurn, finished);
        if (steps)
            chats().publishTimeline(ticket.thread);
        store().endLoad(ticket);
        return steps;
    }

    // Opens the chat on its first page: a question and its answer, turn t1.
    void openOnFirstPage()
    {
        chats().selectChat(chatOf(chatID));
        merge(store().beginLoad(chatID),
              {row(QStringLiteral("u1"), QStringLiteral("Question"), QStringLiteral("YOU")),
               row(QStringLiteral("a1"), QStringLiteral("Answer"))},
              false, std::nullopt, {QStringLiteral("t1")});
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        clock = std::make_unique<ManualClock>();
        link = std::make_unique<FakeBridgeLink>();
        link->isConnected = true;
        parts = std::make_unique<BridgeParts>(*link, *clock);
    }

    void cleanup()
    {
        parts.reset();
        link.reset();
        clock.reset();
    }

    void aPageMergesWithTheRowsThatChangedWhileItLoaded_data()
    {
        QTest::addColumn<QString>("name");
        QStringList names = merges().keys();
        names.sort();
        for (const auto &name : std::as_const(names))
            QTest::newRow(qPrintable(name)) << name;
    }

    void aPageMergesWithTheRowsThatChangedWhileItLoaded()
    {
        QFETCH(QString, name);
        const auto &subject = merges()[name];
        openOnFirstPage();
        ChatTimelineModel model(chats());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

        subject.before(*link);
        const auto ticket = store().beginLoad(chatID);
        subject.during(*link);
        if (subject.superseded)
            store().beginLoad(chatID);
        QCOMPARE(shown(model), shown(chats().entries()));

        RowSignalSpy spy(model);
        const auto steps = merge(ticket, subject.page, subject.older, subject.serverTurn, subject.finished);
        QCOMPARE(bool(steps), !subject.superseded);
        QCOMPARE(shown(store().snapshot(chatID).entries), subject.rows);
        QCOMPARE(store().turn(chatID).value_or(QString()), subject.running);
        QCOMPARE(chats().activeTurn(), subject.running);
        QCOMPARE(spy.counts(), subject.rowSignals);
        QCOMPARE(shown(model), subject.rows);
    }

    void eachLiveChangeIsOneRowSignal_data()
    {
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<QString>("rowSignals");
        QTest::addColumn<int>("row");
        QTest::newRow("a delta to a row") << delta(QStringLiteral("a1"), QStringLiteral(" more"))
                                          << QStringLiteral("changed 1") << 1;
        QTest::newRow("a delta that starts a row")
            << delta(QStringLiteral("a2"), QStringLiteral("New")) << QStringLiteral("inserted 1") << 2;
        QTest::newRow("a finished item replaces its row")
            << eventElement(QStringLiteral("item/completed"),
                            {{QStringLiteral("item"),
                              QJsonObject{{QStringLiteral("type"), QStringLiteral("agentMessage")},
                                          {QStringLiteral("id"), QStringLiteral("u1")},
                                          {QStringLiteral("text"), QStringLiteral("Edited")}}}})
            << QStringLiteral("changed 1") << 0;
        QTest::newRow("an item without a row") << eventElement(QStringLiteral("item/completed"),
                                                               {{QStringLiteral("item"),
                                                                 QJsonObject{{QStringLiteral("type"), QStringLiteral("reasoning")},
                                                                             {QStringLiteral("id"), QStringLiteral("r1")}}}})
                                               << QString() << -1;
        QTest::newRow("a delta of another chat") << delta(QStringLiteral("a1"), QStringLiteral("x"), QStringLiteral("U"))
                                                 << QString() << -1;
    }

    void eachLiveChangeIsOneRowSignal()
    {
        QFETCH(QJsonObject, event);
        QFETCH(QString, rowSignals);
        QFETCH(int, row);
        openOnFirstPage();
        ChatTimelineModel model(chats());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        RowSignalSpy spy(model);

        link->dispatchEvent(event);
        QCOMPARE(spy.counts(), rowSignals);
        if (row >= 0) {
            const int first = spy.changed.isEmpty() ? spy.inserted.first().at(1).toInt()
                                                    : spy.changed.first().at(0).value<QModelIndex>().row();
            QCOMPARE(first, row);
        }
        QCOMPARE(shown(model), shown(chats().entries()));
    }

    // A streamed answer is read through from the client, never copied per delta; the rows it passes on the
    // way, and the rows inserted after it, still show what the client holds.
    void aStreamedRowShowsEveryDeltaAcrossInsertions()
    {
        openOnFirstPage();
        ChatTimelineModel model(chats());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        RowSignalSpy spy(model);
        for (const auto *piece : {"One", ", two", ", three"})
            link->dispatchEvent(delta(QStringLiteral("a2"), QString::fromLatin1(piece)));
        link->dispatchEvent(delta(QStringLiteral("c1"), QStringLiteral("make test")));
        link->dispatchEvent(delta(QStringLiteral("a2"), QStringLiteral(", four")));
        // An older page moves every row down while a2 is followed.
        merge(store().beginLoad(chatID), {row(QStringLiteral("u0"), QStringLiteral("Earlier"))}, true);
        QCOMPARE(spy.counts(), QStringLiteral("inserted 3, changed 3"));
        QCOMPARE(spy.inserted.last().at(1).toInt(), 0);
        QCOMPARE(shown(model), (QStringList{QStringLiteral("u0=Earlier"), QStringLiteral("u1=Question"),
                                            QStringLiteral("a1=Answer"), QStringLiteral("a2=One, two, three, four"),
                                            QStringLiteral("c1=make test")}));
        link->dispatchEvent(delta(QStringLiteral("a2"), QStringLiteral(", five")));
        QCOMPARE(model.index(3).data().toString(), QStringLiteral("One, two, three, four, five"));
    }

    // Only another chat resets the model; the same chat's rows replaced behind its back move row by row.
    void onlyAnotherChatResetsTheModel()
    {
        store().upsert(row(QStringLiteral("o1"), QStringLiteral("Other")), QStringLiteral("U"));
        openOnFirstPage();
        ChatTimelineModel model(chats());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        RowSignalSpy spy(model);

        // Two changes of the shown chat before it is published again.
        store().upsert(row(QStringLiteral("a2"), QStringLiteral("Two")), chatID);
        store().storeSnapshot(chatID, ChatSnapshot{{row(QStringLiteral("a1"), QStringLiteral("Answer")),
                                                    row(QStringLiteral("a2"), QStringLiteral("Two"))},
                                                   std::nullopt});
        chats().publishTimeline(chatID);
        QCOMPARE(spy.counts(), QStringLiteral("inserted 1, removed 1"));
        QCOMPARE(shown(model), shown(chats().entries()));

        chats().selectChat(chatOf(QStringLiteral("U")));
        QCOMPARE(spy.reset.count(), 1);
        QCOMPARE(model.chat(), QStringLiteral("U"));
        QCOMPARE(shown(model), QStringList{QStringLiteral("o1=Other")});
        chats().selectChat(chatOf(QStringLiteral("U")));
        QCOMPARE(spy.reset.count(), 1);
    }

    void theRolesOfARow()
    {
        chats().selectChat(chatOf(chatID));
        store().upsert(Entry{QStringLiteral("u1"), QStringLiteral("YOU"), QStringLiteral("See these"),
                             {QString(64, u'a')}, {QStringLiteral("notes.txt")}},
                       chatID);
        chats().publishTimeline(chatID);
        ChatTimelineModel model(chats());
        const auto at = model.index(0);
        QCOMPARE(at.data(ChatTimelineModel::IdRole).toString(), QStringLiteral("u1"));
        QCOMPARE(at.data(ChatTimelineModel::RoleRole).toString(), QStringLiteral("YOU"));
        QCOMPARE(at.data(Qt::DisplayRole).toString(), QStringLiteral("See these"));
        QCOMPARE(at.data(ChatTimelineModel::PhotosRole).toStringList(), QStringList{QString(64, u'a')});
        QCOMPARE(at.data(ChatTimelineModel::FilesRole).toStringList(), QStringList{QStringLiteral("notes.txt")});
        const auto names = model.roleNames();
        QCOMPARE(QList<QByteArray>({names.value(ChatTimelineModel::IdRole), names.value(ChatTimelineModel::RoleRole),
                                    names.value(ChatTimelineModel::TextRole), names.value(ChatTimelineModel::PhotosRole),
                                    names.value(ChatTimelineModel::FilesRole)}),
                 (QList<QByteArray>{"id", "role", "text", "photos", "files"}));
    }

    // The steps between two lists of rows, matched by id, replay the change when applied in order.
    void rowStepsReplayTheChange_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("nothing") << QStringLiteral("abc") << QStringLiteral("abc");
        QTest::newRow("appended") << QStringLiteral("abc") << QStringLiteral("abcd");
        QTest::newRow("prepended") << QStringLiteral("abc") << QStringLiteral("xyabc");
        QTest::newRow("removed in two places") << QStringLiteral("abcdef") << QStringLiteral("bce");
        QTest::newRow("moved") << QStringLiteral("abcd") << QStringLiteral("dabc");
        QTest::newRow("reversed") << QStringLiteral("abcd") << QStringLiteral("dcba");
        QTest::newRow("changed") << QStringLiteral("abc") << QStringLiteral("aBc");
        QTest::newRow("repeated ids") << QStringLiteral("aab") << QStringLiteral("aba");
        QTest::newRow("all new") << QStringLiteral("abc") << QStringLiteral("xyz");
        QTest::newRow("from none") << QStringLiteral("") << QStringLiteral("ab");
    }

    void rowStepsReplayTheChange()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        // A letter is a row: its lower case the id, its case the text.
        const auto rows = [](const QString &letters) {
            QList<Entry> list;
            for (const auto letter : letters)
                list.append(row(QString(letter.toLower()), QString(letter)));
            return list;
        };
        const auto from = rows(before);
        const auto to = rows(after);
        auto replayed = from;
        const auto steps = rowSteps(from, to);
        for (const auto &step : steps) {
            QVERIFY(step.count > 0 && step.first >= 0);
            switch (step.kind) {
            case RowStep::Removed:
                QVERIFY(step.first + step.count <= replayed.size());
                replayed.remove(step.first, step.count);
                break;
            case RowStep::Inserted:
                QVERIFY(step.first <= replayed.size());
                replayed.insert(step.first, step.count, Entry());
                for (auto index = step.first; index < step.first + step.count; ++index)
                    replayed[index] = to.at(index);
                break;
            case RowStep::Changed:
                for (auto index = step.first; index < step.first + step.count; ++index) {
                    QCOMPARE(replayed.at(index).id, to.at(index).id);
                    replayed[index] = to.at(index);
                }
                break;
            }
        }
        QCOMPARE(shown(replayed), shown(to));
        if (before == after)
            QVERIFY(steps.isEmpty());
    }
};

QUILLMAR_TEST(ChatTimelineModelTest)
#include "ChatTimelineModelTest.moc"
