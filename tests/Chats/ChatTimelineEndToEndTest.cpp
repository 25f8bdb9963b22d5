#include "BridgeClient/Remote.h"
#include "Chats/ChatTimelineModel.h"
#include "Chats/ChatsState.h"
#include "RowSignalSpy.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "StandInClient.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QAbstractItemModelTester>
#include <QScopeGuard>
#include <QTest>
#include <algorithm>

namespace {
// Bounds a hang, not a speed: the stand-in bridge and its agent share a loaded machine.
constexpr int generous = 120000;

QStringList texts(const QAbstractItemModel &model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list.append(model.index(row, 0).data(ChatTimelineModel::TextRole).toString());
    return list;
}

QString answerTo(const QString &message)
{
    return QStringLiteral("Simulated agent here. You said: ") + message;
}

// Sends the message and waits until its turn has ended: its answer is there and nothing runs. The answer
// comes first: right after the send the turn may not have been reported running yet, and a message sent
// while it runs joins that turn rather than starting the next.
void runTurn(Remote &client, const QString &chat, const QString &message)
{
    wait(client.chats().startTurn(chat, message));
    const auto answered = [&client, answer = answerTo(message)] {
        const auto &rows = client.chats().entries();
        return std::any_of(rows.cbegin(), rows.cend(), [&answer](const Entry &row) { return row.text == answer; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(answered() && !client.chats().runningChatIDs().contains(chat), generous);
}
} // namespace

// A chat's timeline model fed by a real client from the stand-in bridge and its simulated agent.
class ChatTimelineEndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandInBridge> bridge;

    bool startBridge()
    {
        bridge = std::make_unique<StandInBridge>();
        return bridge->start();
    }

private Q_SLOTS:
    void init()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge is not in this checkout.");
        TestEnvironment::current()->renew();
    }

    void cleanup() { bridge.reset(); }

    void aLongChatOpensOnItsNewestTurnsThenPagesInTheRest()
    {
        QVERIFY2(startBridge(), qPrintable(bridge->output()));
        auto writer = standInClient(QStringLiteral("pairing"), *bridge);
        QTRY_VERIFY_WITH_TIMEOUT(writer->connected(), generous);
        wait(writer->chats().startThread());
        const Chat chat = *writer->chats().selected();
        QStringList expected;
        for (int turn = 1; turn <= 7; ++turn) {
            const auto message = QStringLiteral("Turn %1").arg(turn);
            runTurn(*writer, chat.id, message);
            expected << message << answerTo(message);
        }

        // Another client, which has never seen the chat.
        auto reader = standInClient(QStringLiteral("second"), *bridge);
        QTRY_VERIFY_WITH_TIMEOUT(reader->connected(), generous);
        ChatTimelineModel model(reader->chats());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        wait(reader->chats().openChat(chat));
        QCOMPARE(texts(model), expected.mid(4));
        QVERIFY(reader->chats().historyCursor());
        QVERIFY(!reader->chats().busy());

        RowSignalSpy spy(model);
        wait(reader->chats().loadTurns(chat.id, true));
        QCOMPARE(spy.counts(), QStringLiteral("inserted 1"));
        QCOMPARE(spy.inserted.first().at(1).toInt(), 0);
        QCOMPARE(spy.inserted.first().at(2).toInt(), 3);
        QCOMPARE(texts(model), expected);
        QVERIFY(!reader->chats().historyCursor());
    }

    void aTurnStreamsIntoTheModelRowByRow()
    {
        // Deltas far enough apart that the event stream brings them one by one.
        qputenv("QUILLMAR_SIM_DELAY", "0.15");
        const auto restoreDelay = qScopeGuard([] { qunsetenv("QUILLMAR_SIM_DELAY"); });
        QVERIFY2(startBridge(), qPrintable(bridge->output()));
        auto client = standInClient(QStringLiteral("pairing"), *bridge);
        QTRY_VERIFY_WITH_TIMEOUT(client->connected(), generous);
        wait(client->chats().startThread());
        const QString chat = client->chats().selected()->id;

        ChatTimelineModel model(client->chats());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        RowSignalSpy spy(model);
        // The answer's text each time its row changed.
        QStringList seen;
        connect(&model, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &first, const QModelIndex &last) {
            QCOMPARE(first.row(), last.row());
            if (first.data(ChatTimelineModel::RoleRole) == QStringLiteral("CODEX"))
                seen.append(first.data(ChatTimelineModel::TextRole).toString());
        });
        const auto message = QStringLiteral("Describe the release in a few words");
        runTurn(*client, chat, message);
        QTRY_COMPARE_WITH_TIMEOUT(texts(model), (QStringList{message, answerTo(message)}), generous);

        QVERIFY2(seen.size() >= 3, qPrintable(seen.join(QLatin1Char('|'))));
        for (qsizetype index = 1; index < seen.size(); ++index)
            QVERIFY2(answerTo(message).startsWith(seen.at(index)) && seen.at(index).size() >= seen.at(index - 1).size(),
                     qPrintable(seen.join(QLatin1Char('|'))));
        QCOMPARE(seen.constLast(), answerTo(message));
        QCOMPARE(spy.reset.count(), 0);
        QCOMPARE(spy.removed.count(), 0);
        QCOMPARE(spy.inserted.count(), 2);
    }
};

QUILLMAR_TEST(ChatTimelineEndToEndTest)
#include "ChatTimelineEndToEndTest.moc"
