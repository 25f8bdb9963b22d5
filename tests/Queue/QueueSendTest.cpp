#include "BridgeClient/BridgeParts.h"
#include "BridgeClient/BridgeReply.h"
#include "FakeBridgeLink.h"
#include "ManualClock.h"
#include "Platform/UserDefaults.h"
#include "QueueFixtures.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace QueueFixtures;

namespace {
const QString chatID = QStringLiteral("T");
const QString photoID = QString(64, QLatin1Char('a'));
const QString fileID = QString(64, QLatin1Char('b'));

Chat chatOf(const QString &id, const QString &cwd = QStringLiteral("/work/app"),
            std::optional<QString> origin = std::nullopt)
{
    return Chat{id, QStringLiteral("Chat ") + id, cwd, QStringLiteral("idle"), 10, origin};
}

[[noreturn]] void refuse(int status, const QString &sentence = QString())
{
    const QByteArray body =
        sentence.isEmpty()
            ? QByteArray()
            : QJsonDocument(QJsonObject{{QStringLiteral("error"), sentence}}).toJson(QJsonDocument::Compact);
    throw RequestFailed(RequestFailure::refusal(status, body));
}

[[noreturn]] void unreachable()
{
    throw QuillmarError(networkErrorDomain, -1004, QStringLiteral("Could not connect to the server."));
}

QList<QueuedRequest> stored(const QString &key)
{
    return QueuedRequest::decodeList(UserDefaults::standard().data(key).value_or(QByteArray()))
        .value_or(QList<QueuedRequest>());
}

// How the scripted bridge answers the request under test.
enum class Answer
{
    Reply,
    Refuse404,
    Refuse409,
    Refuse503,
    Unreachable,
};
} // namespace

Q_DECLARE_METATYPE(Answer)

// Submitting and steering against a scripted bridge: what is checked before anything is recorded, what
// is kept when the bridge does not take the message, and which errors the user reads.
class QueueSendTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<FakeBridgeLink> link;
    std::unique_ptr<BridgeParts> parts;
    // The answer of the route under test; the rest answer as a current bridge with an empty queue.
    QString route;
    std::function<QJsonObject(const FakeBridgeLink::Call &)> routeAnswer;
    QList<QueuedRequest> submissionsInFlight;
    QJsonArray sharedQueue;
    qint64 queueRevision = 0;

    static QJsonObject withRevision(QJsonObject job)
    {
        job.insert(QStringLiteral("revision"), 1);
        return job;
    }

    QueueState &queue() { return parts->queue; }

    int callsTo(const QString &path) const
    {
        return int(std::count_if(link->calls.cbegin(), link->calls.cend(),
                                 [&](const FakeBridgeLink::Call &call) { return call.path == path; }));
    }

    std::optional<FakeBridgeLink::Call> lastCallTo(const QString &path) const
    {
        for (auto call = link->calls.crbegin(); call != link->calls.crend(); ++call) {
            if (call->path == path)
                return *call;
        }
        return std::nullopt;
    }

    static void answerWith(Answer answer)
    {
        switch (answer) {
        case Answer::Refuse404:
            refuse(404);
        case Answer::Refuse409:
            refuse(409, QStringLiteral("The turn has changed."));
        case Answer::Refuse503:
            refuse(503, QStringLiteral("The agent is restarting."));
        case Answer::Unreachable:
            unreachable();
        case Answer::Reply:
            break;
        }
    }

    void writeStoredCopies()
    {
        QDir().mkpath(ChatAttachment::photoFolder());
        QDir().mkpath(ChatAttachment::fileFolder());
        QFile photo(ChatAttachment::photoFolder() + QLatin1Char('/') + photoID + QStringLiteral(".jpg"));
        QVERIFY(photo.open(QIODevice::WriteOnly) && photo.write("jpeg") == 4);
        QFile file(ChatAttachment::fileFolder() + QLatin1Char('/') + fileID);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("notes") == 5);
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        UserDefaults::standard().setData(QStringLiteral("chats-p"), Chat::encodeList({chatOf(chatID)}));
        clock = std::make_unique<ManualClock>();
        link = std::make_unique<FakeBridgeLink>();
        link->isConnected = true;
        parts = std::make_unique<BridgeParts>(*link, *clock);
        parts->chats.selectChat(chatOf(chatID));
        route.clear();
        routeAnswer = nullptr;
        submissionsInFlight.clear();
        sharedQueue = QJsonArray();
        queueRevision = 0;
        link->answer = [this](const FakeBridgeLink::Call &call) -> QJsonObject {
            if (call.path == route) {
                submissionsInFlight = stored(QStringLiteral("submissions-p"));
                return routeAnswer(call);
            }
            if (call.path == QLatin1String("/health"))
                return {{QStringLiteral("build"), link->build}, {QStringLiteral("bridgeID"), link->identity}};
            if (call.path == QLatin1String("/queue")) {
                // An import is taken as it came; the shared queue holds it from then on.
                if (call.body)
                    sharedQueue.append(withRevision(call.body->value(QStringLiteral("job")).toObject()));
                return {{QStringLiteral("queue"), sharedQueue},
                        {QStringLiteral("queueEpoch"), QStringLiteral("e")},
                        {QStringLiteral("queueRevision"), ++queueRevision}};
            }
            return {{QStringLiteral("data"), QJsonArray()}};
        };
    }

    void cleanup()
    {
        parts.reset();
        link.reset();
        clock.reset();
    }

    void aSubmissionIsRefusedBeforeAnythingIsRecorded_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<int>("queued");
        QTest::addColumn<QString>("build");
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<QString>("error");
        const QString otherComputer = QStringLiteral(
            "This project belongs to a different computer. Reconnect its original bridge before sending.");
        QTest::newRow("chat of another bridge") << "bridge-2" << 0 << "62" << false << otherComputer;
        QTest::newRow("queue full") << "" << 500 << "62" << false << "The queue is full.";
        QTest::newRow("a file needs build 42")
            << "" << 0 << "41" << true
            << "Update this bridge to build 42 before sending these attachments. Your draft is kept.";
        QTest::newRow("photos need build 41")
            << "" << 0 << "40" << false
            << "Update this bridge to build 41 before sending these attachments. Your draft is kept.";
        QTest::newRow("no build reported")
            << "" << 0 << "" << false
            << "Update this bridge to build 41 before sending these attachments. Your draft is kept.";
    }

    void aSubmissionIsRefusedBeforeAnythingIsRecorded()
    {
        QFETCH(QString, origin);
        QFETCH(int, queued);
        QFETCH(QString, build);
        QFETCH(bool, withFile);
        QFETCH(QString, error);
        link->identity = QStringLiteral("bridge-1");
        link->build = build;
        QList<QueuedRequest> full;
        for (int index = 0; index < queued; ++index)
            full.append(queuedRequest(QString::number(index), index));
        queue().setOutbox(full);
        QList<ChatAttachment> attachments;
        if (build != QLatin1String("62"))
            attachments.append({photoID, std::nullopt});
        if (withFile)
            attachments.append({fileID, QStringLiteral("notes.txt")});
        const auto chat =
            chatOf(chatID, QStringLiteral("/work/app"), origin.isEmpty() ? std::nullopt : std::optional(origin));

        QCOMPARE(failureOf(queue().submit(QStringLiteral("Go"), chat, attachments)), error);
        QCOMPARE(callsTo(QStringLiteral("/queue/submit")), 0);
        QCOMPARE(queue().outbox().size(), queued);
        QVERIFY(queue().submissions().isEmpty());
        // The attachment check asked the bridge and took the build it reported.
        QCOMPARE(link->build, build);
    }

    void theQueueTakesFourHundredNinetyNineWaitingRequests()
    {
        QList<QueuedRequest> waiting;
        for (int index = 0; index < 499; ++index)
            waiting.append(queuedRequest(QString::number(index), index));
        queue().setOutbox(waiting);
        route = QStringLiteral("/queue/submit");
        routeAnswer = [](const FakeBridgeLink::Call &) { return QJsonObject{{QStringLiteral("status"), "busy"}}; };
        QCOMPARE(failureOf(queue().submit(QStringLiteral("Go"), chatOf(chatID), {})), QString());
        QCOMPARE(callsTo(QStringLiteral("/queue/submit")), 1);
    }

    void nothingToSendSendsNothing()
    {
        QCOMPARE(failureOf(queue().submit(QStringLiteral(" \n\t "), chatOf(chatID), {})), QString());
        QVERIFY(link->calls.isEmpty());
        QVERIFY(queue().outbox().isEmpty());
    }

    void theBridgesAnswerDecidesWhereTheRequestStays_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("status"); // empty: not kept
        QTest::addColumn<QString>("activeTurn");
        const QJsonObject turn{{QStringLiteral("id"), QStringLiteral("turn-9")}};
        QTest::newRow("accepted") << Answer::Reply
                                  << QJsonObject{{"status", "accepted"}, {"turn", turn}, {"bridgeBuild", "63"}} << ""
                                  << "turn-9";
        QTest::newRow("accepted without a turn") << Answer::Reply << QJsonObject{{"status", "accepted"}} << ""
                                                 << "";
        QTest::newRow("review") << Answer::Reply << QJsonObject{{"status", "review"}, {"message", "Chat is busy."}}
                                << "Needs review: Chat is busy."
                                << "";
        QTest::newRow("review without a message")
            << Answer::Reply << QJsonObject{{"status", "review"}} << "Needs review: "
            << "";
        QTest::newRow("queued with a message")
            << Answer::Reply << QJsonObject{{"status", "queued"}, {"message", "Waits its turn."}} << "Waits its turn."
            << "";
        QTest::newRow("other without a message")
            << Answer::Reply << QJsonObject{{"status", "later"}, {"message", ""}} << "Waiting for this bridge"
            << "";
        QTest::newRow("refused") << Answer::Refuse503 << QJsonObject() << "Waiting to sync with bridge"
                                 << "";
        QTest::newRow("unreachable") << Answer::Unreachable << QJsonObject() << "Waiting to sync with bridge"
                                     << "";
    }

    void theBridgesAnswerDecidesWhereTheRequestStays()
    {
        QFETCH(Answer, answer);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, status);
        QFETCH(QString, activeTurn);
        route = QStringLiteral("/queue/submit");
        routeAnswer = [answer, reply](const FakeBridgeLink::Call &) {
            answerWith(answer);
            return reply;
        };

        QCOMPARE(failureOf(queue().submit(QStringLiteral("  Fix it  "), std::nullopt, {})), QString());

        // While the bridge had it, the request was stored among the submissions.
        QCOMPARE(submissionsInFlight.size(), 1);
        QVERIFY(queue().submissions().isEmpty());
        QVERIFY(stored(QStringLiteral("submissions-p")).isEmpty());
        const auto body = lastCallTo(QStringLiteral("/queue/submit"))->body.value();
        QCOMPARE(body.value(QStringLiteral("text")).toString(), QStringLiteral("  Fix it  "));
        QCOMPARE(body.value(QStringLiteral("threadId")).toString(), chatID);
        QCOMPARE(body.value(QStringLiteral("attachments")), QJsonValue(QJsonArray()));
        QCOMPARE(body.value(QStringLiteral("id")).toString(), submissionsInFlight.first().id);
        if (status.isEmpty()) {
            QVERIFY(queue().outbox().isEmpty());
        } else {
            QCOMPARE(queue().outbox().size(), 1);
            QCOMPARE(queue().outbox().first().status, status);
            QCOMPARE(queue().outbox().first().id, submissionsInFlight.first().id);
            QCOMPARE(stored(QStringLiteral("outbox-p")).size(), 1);
        }
        QCOMPARE(parts->chats.activeTurn(), activeTurn);
        const bool failed = answer != Answer::Reply;
        QCOMPARE(link->connectionMessage.startsWith(
                     QStringLiteral("Request saved on this device until it can sync with the bridge. ")),
                 failed);
        // A reply is followed by a forced sync; a failure is not.
        QCOMPARE(callsTo(QStringLiteral("/health")) > 0, !failed);
        if (reply.contains(QStringLiteral("bridgeBuild")))
            QCOMPARE(link->build, QStringLiteral("63"));
    }

    void anOlderLocalRequestOfTheProjectGoesFirst_data()
    {
        QTest::addColumn<QString>("olderProject");
        QTest::addColumn<bool>("bridgeTakesIt");
        QTest::addColumn<bool>("sentNow");
        QTest::newRow("same project, still local") << "/work/app" << false << false;
        QTest::newRow("same project, imported by the sync") << "/work/app" << true << true;
        QTest::newRow("another project") << "/work/other" << false << true;
    }

    void anOlderLocalRequestOfTheProjectGoesFirst()
    {
        QFETCH(QString, olderProject);
        QFETCH(bool, bridgeTakesIt);
        QFETCH(bool, sentNow);
        auto older = queuedRequest(QStringLiteral("OLDER"));
        older.thread = QStringLiteral("another chat");
        older.project = olderProject;
        queue().setOutbox({older});
        route = QStringLiteral("/queue/submit");
        routeAnswer = [](const FakeBridgeLink::Call &) { return QJsonObject{{QStringLiteral("status"), "accepted"}}; };
        const auto fallback = link->answer;
        link->answer = [&, fallback](const FakeBridgeLink::Call &call) -> QJsonObject {
            if (call.path == QLatin1String("/queue") && call.body) {
                if (!bridgeTakesIt)
                    refuse(500, QStringLiteral("Not now."));
                auto taken = older;
                taken.revision = 1;
                return {{QStringLiteral("queue"), QJsonArray{taken.toJson()}},
                        {QStringLiteral("queueEpoch"), QStringLiteral("e")},
                        {QStringLiteral("queueRevision"), 1}};
            }
            if (call.path == QLatin1String("/queue") && bridgeTakesIt) {
                auto taken = older;
                taken.revision = 1;
                return {{QStringLiteral("queue"), QJsonArray{taken.toJson()}},
                        {QStringLiteral("queueEpoch"), QStringLiteral("e")},
                        {QStringLiteral("queueRevision"), 2}};
            }
            return fallback(call);
        };

        QCOMPARE(failureOf(queue().submit(QStringLiteral("Next"), chatOf(chatID), {})), QString());

        QCOMPARE(callsTo(QStringLiteral("/queue/submit")), sentNow ? 1 : 0);
        if (!sentNow) {
            QCOMPARE(queue().outbox().size(), 2);
            QCOMPARE(queue().outbox().last().status, QStringLiteral("Waiting to sync with bridge"));
            QVERIFY(!queue().outbox().last().revision);
        }
    }

    void attachmentsTravelAsCheckedPayloads()
    {
        writeStoredCopies();
        route = QStringLiteral("/queue/submit");
        routeAnswer = [](const FakeBridgeLink::Call &) { return QJsonObject{{QStringLiteral("status"), "accepted"}}; };
        const QList<ChatAttachment> attachments{{photoID, std::nullopt}, {fileID, QStringLiteral("notes.txt")}};
        QCOMPARE(failureOf(queue().submit(QString(), chatOf(chatID), attachments)), QString());
        const auto payloads = lastCallTo(QStringLiteral("/queue/submit"))->body->value(QStringLiteral("attachments"));
        QCOMPARE(payloads.toArray(),
                 (QJsonArray{QJsonObject{{"id", photoID}, {"data", QString::fromLatin1(QByteArray("jpeg").toBase64())}},
                             QJsonObject{{"id", fileID},
                                         {"filename", "notes.txt"},
                                         {"data", QString::fromLatin1(QByteArray("notes").toBase64())}}}));

        // A copy that is gone is not sent without it: the send fails, naming the file.
        QFile::remove(ChatAttachment::fileFolder() + QLatin1Char('/') + fileID);
        link->calls.clear();
        QCOMPARE(failureOf(queue().submit(QString(), chatOf(chatID), attachments)),
                 QStringLiteral("The attached file \u201Cnotes.txt\u201D is no longer stored on this computer. Attach "
                                "it again; your draft is kept."));
        QCOMPARE(callsTo(QStringLiteral("/queue/submit")), 0);
        QVERIFY(queue().outbox().isEmpty());
    }

    void noAttachmentsNeedNoBuildCheck()
    {
        link->build = QStringLiteral("1");
        QCOMPARE(failureOf(queue().checkAttachmentSupport({})), QString());
        QVERIFY(link->calls.isEmpty());
        QCOMPARE(link->build, QStringLiteral("1"));
    }

    void steeringOutcomes_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("kept"); // the kept request's status; empty: nothing kept
        const QString uncertain = QStringLiteral("Needs review: Delivery is uncertain. Check the chat before resending "
                                                 "this update.");
        const QString uncertainError = QStringLiteral("Delivery is uncertain. Your text is saved in Queue for review "
                                                      "and will not be retried automatically.");
        const QString fallback =
            QStringLiteral("The bridge is holding this update for review. Check the chat before resending it.");
        QTest::newRow("accepted") << Answer::Reply << QJsonObject{{"status", "accepted"}} << ""
                                  << "";
        QTest::newRow("no steering on this build")
            << Answer::Refuse404 << QJsonObject()
            << "Update and restart the bridge to build 26 or later to add information to running work. Your draft "
               "is unchanged."
            << "";
        QTest::newRow("turn changed") << Answer::Refuse409 << QJsonObject() << "The turn has changed."
                                      << "";
        QTest::newRow("bridge failed") << Answer::Refuse503 << QJsonObject() << uncertainError << uncertain;
        QTest::newRow("unreachable") << Answer::Unreachable << QJsonObject() << uncertainError << uncertain;
        QTest::newRow("review") << Answer::Reply << QJsonObject{{"status", "review"}, {"message", "Held."}} << "Held."
                                << "Needs review: Held.";
        QTest::newRow("review without a message")
            << Answer::Reply << QJsonObject{{"status", "review"}} << fallback << "Needs review: " + fallback;
        QTest::newRow("refused with a message")
            << Answer::Reply << QJsonObject{{"status", "no"}, {"message", "Turn ended."}} << "Turn ended."
            << "";
        QTest::newRow("refused without a message")
            << Answer::Reply << QJsonObject{{"status", "no"}}
            << "The current turn could not accept this update. Your draft is unchanged."
            << "";
    }

    void steeringOutcomes()
    {
        QFETCH(Answer, answer);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, error);
        QFETCH(QString, kept);
        route = QStringLiteral("/queue/steer");
        routeAnswer = [answer, reply](const FakeBridgeLink::Call &) {
            answerWith(answer);
            return reply;
        };
        // Another chat: its note lands in that chat's timeline, and nothing is reloaded.
        const auto other = chatOf(QStringLiteral("U"));

        QCOMPARE(failureOf(queue().steer(QStringLiteral("More"), other, QStringLiteral("turn-1"), {})), error);

        QCOMPARE(submissionsInFlight.size(), 1);
        QCOMPARE(submissionsInFlight.first().delivery, std::optional<QString>(QStringLiteral("steer")));
        QVERIFY(queue().submissions().isEmpty());
        QVERIFY(stored(QStringLiteral("submissions-p")).isEmpty());
        const auto body = lastCallTo(QStringLiteral("/queue/steer"))->body.value();
        QCOMPARE(body.value(QStringLiteral("expectedTurnId")).toString(), QStringLiteral("turn-1"));
        QCOMPARE(queue().outbox().isEmpty(), kept.isEmpty());
        if (!kept.isEmpty()) {
            QCOMPARE(queue().outbox().first().status, kept);
            QCOMPARE(queue().outbox().first().expectedTurnID, std::optional<QString>(QStringLiteral("turn-1")));
        }
        const auto rows = parts->chats.timelines().snapshot(QStringLiteral("U")).entries;
        const bool noted = std::any_of(rows.cbegin(), rows.cend(), [](const Entry &entry) {
            return entry.role == QLatin1String("ACTIVITY") &&
                   entry.text == QLatin1String("Additional information sent to the current turn.");
        });
        QCOMPARE(noted, error.isEmpty());
        QCOMPARE(link->steps().contains(QStringLiteral("rpc thread/turns/list")), false);
    }

    void anUnresolvedUpdateBlocksOnlyItsChat_data()
    {
        QTest::addColumn<QString>("thread");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("blocked");
        QTest::newRow("this chat, under review") << chatID << "Needs review: Delivery is uncertain." << true;
        QTest::newRow("another chat") << "U"
                                      << "Needs review: Delivery is uncertain." << false;
        QTest::newRow("not under review") << chatID << "Queued" << false;
    }

    void anUnresolvedUpdateBlocksOnlyItsChat()
    {
        QFETCH(QString, thread);
        QFETCH(QString, status);
        QFETCH(bool, blocked);
        auto earlier = queuedRequest(QStringLiteral("EARLIER"));
        earlier.thread = thread;
        earlier.delivery = QStringLiteral("steer");
        earlier.status = status;
        queue().setOutbox({earlier});
        route = QStringLiteral("/queue/steer");
        routeAnswer = [](const FakeBridgeLink::Call &) { return QJsonObject{{QStringLiteral("status"), "accepted"}}; };
        QCOMPARE(failureOf(queue().steer(QStringLiteral("More"), chatOf(chatID), QStringLiteral("turn-1"), {})),
                 blocked ? QStringLiteral("Check the earlier active-turn update in Queue before sending another one.")
                         : QString());
        QCOMPARE(callsTo(QStringLiteral("/queue/steer")), blocked ? 0 : 1);
    }

    void steeringNeedsARunningTurnAndSomethingToAdd_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("turn");
        QTest::addColumn<bool>("photo");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("text") << "More"
                              << "turn-1" << false << true;
        QTest::newRow("no turn") << "More"
                                 << "" << false << false;
        QTest::newRow("blank") << "  \n"
                               << "turn-1" << false << false;
        QTest::newRow("blank with a photo") << "  "
                                            << "turn-1" << true << true;
    }

    void steeringNeedsARunningTurnAndSomethingToAdd()
    {
        QFETCH(QString, text);
        QFETCH(QString, turn);
        QFETCH(bool, photo);
        QFETCH(bool, allowed);
        writeStoredCopies();
        route = QStringLiteral("/queue/steer");
        routeAnswer = [](const FakeBridgeLink::Call &) { return QJsonObject{{QStringLiteral("status"), "accepted"}}; };
        QList<ChatAttachment> attachments;
        if (photo)
            attachments.append({photoID, std::nullopt});
        QCOMPARE(failureOf(queue().steer(text, chatOf(chatID), turn, attachments)),
                 allowed ? QString() : QStringLiteral("Select a running chat and enter additional information."));
        QCOMPARE(callsTo(QStringLiteral("/queue/steer")), allowed ? 1 : 0);
    }
};

QUILLMAR_TEST(QueueSendTest)
#include "QueueSendTest.moc"
