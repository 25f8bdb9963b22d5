#include "BridgeClient/BridgeReply.h"
#include "FakeBridgeLink.h"
#include "ManualClock.h"
#include "Queue/QueueState.h"
#include "QueueFixtures.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace QueueFixtures;

namespace {
const QString id = QStringLiteral("R");
const QString notEditable = QStringLiteral("This request cannot be edited while sending or awaiting review.");
const QString leftStatus =
    QStringLiteral("Needs review: This request left the shared queue. Your unsent edit is kept on this device.");
} // namespace

// The queue actions and the edit states of a queued request against a small scripted shared queue: what
// each action sends, and which local edit state survives a refusal.
class QueueEditTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<FakeBridgeLink> link;
    std::unique_ptr<QueueState> queue;
    // The bridge's shared queue: actions change it, and every reply is its snapshot.
    QList<QueuedRequest> shared;
    qint64 queueRevision = 10;
    bool offline = false;
    // The bridge forgets the request when it pauses it.
    bool dropOnPause = false;

    QJsonObject snapshot() const
    {
        QJsonArray array;
        for (const auto &request : shared)
            array.append(request.toJson());
        return {{QStringLiteral("queue"), array},
                {QStringLiteral("queueEpoch"), QStringLiteral("e")},
                {QStringLiteral("queueRevision"), queueRevision}};
    }

    QJsonObject answer(const FakeBridgeLink::Call &call)
    {
        if (offline)
            throw QuillmarError(networkErrorDomain, -1009,
                                QStringLiteral("The Internet connection appears to be "
                                               "offline."));
        if (call.path == QLatin1String("/health"))
            return {{QStringLiteral("build"), QStringLiteral("62")}};
        if (call.path != QLatin1String("/queue") || !call.body)
            return snapshot();
        const auto body = *call.body;
        const auto action = body.value(QStringLiteral("action")).toString();
        auto found = std::find_if(shared.begin(), shared.end(), [&](const QueuedRequest &request) {
            return request.id == body.value(QStringLiteral("id")).toString();
        });
        if (found == shared.end())
            throw RequestFailed(RequestFailure::refusal(404, R"({"error":"No such request."})"));
        if (found->revision != body.value(QStringLiteral("revision")).toInteger())
            throw RequestFailed(RequestFailure::refusal(409, R"({"error":"This request changed meanwhile."})"));
        ++queueRevision;
        found->revision = queueRevision;
        if (action == u"pause") {
            found->status = QStringLiteral("Paused for editing");
            if (dropOnPause)
                shared.erase(found);
        } else if (action == u"edit") {
            found->text = body.value(QStringLiteral("text")).toString();
            found->status = QStringLiteral("Queued");
        } else if (action == u"resume" || action == u"retry") {
            found->status = QStringLiteral("Queued");
        } else if (action == u"remove") {
            shared.erase(found);
        }
        return snapshot();
    }

    // The request as the bridge and this device both hold it, at revision 7.
    void holdRequest(const QString &status = QStringLiteral("Queued"))
    {
        auto request = queuedRequest(id, 7);
        request.status = status;
        shared = {request};
        queue->setOutbox({request});
    }

    QList<FakeBridgeLink::Call> actions() const
    {
        QList<FakeBridgeLink::Call> list;
        for (const auto &call : link->calls) {
            if (call.path == QLatin1String("/queue") && call.body)
                list.append(call);
        }
        return list;
    }

    QueuedRequest mine() const { return queue->request(id).value(); }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        clock = std::make_unique<ManualClock>();
        link = std::make_unique<FakeBridgeLink>();
        link->isConnected = true;
        link->answer = [this](const FakeBridgeLink::Call &call) { return answer(call); };
        queue = std::make_unique<QueueState>(*link, *clock);
        shared.clear();
        queueRevision = 10;
        offline = false;
        dropOnPause = false;
    }

    void cleanup()
    {
        queue.reset();
        link.reset();
        clock.reset();
    }

    void anActionNamesTheRevisionSeenAndAppliesTheReply()
    {
        holdRequest();
        QCOMPARE(failureOf(queue->retryQueuedRequest(id)), QString());
        const auto sent = actions().value(0);
        QCOMPARE(*sent.body, (QJsonObject{{"id", id}, {"action", "retry"}, {"revision", 7}}));
        QCOMPARE(sent.timeout, std::optional<double>(15.0));
        QCOMPARE(mine().revision, std::optional<qint64>(11));
    }

    void aRequestOnlyThisDeviceHoldsCannotBeChanged()
    {
        queue->setOutbox({queuedRequest(id)});
        QCOMPARE(failureOf(queue->retryQueuedRequest(id)),
                 QStringLiteral("Connect and sync this request before changing it."));
        QCOMPARE(failureOf(queue->retryQueuedRequest(QStringLiteral("unknown"))),
                 QStringLiteral("Connect and sync this request before changing it."));
        QVERIFY(link->calls.isEmpty());
    }

    void aRefusedActionSyncsThenReportsTheBridgesError()
    {
        holdRequest();
        shared.first().revision = 8; // changed by another client meanwhile
        QCOMPARE(failureOf(queue->retryQueuedRequest(id)), QStringLiteral("This request changed meanwhile."));
        // The forced sync brought the bridge's state.
        QCOMPARE(link->steps().mid(1), (QStringList{"/health", "/queue"}));
        QCOMPARE(mine().revision, std::optional<qint64>(8));
    }

    void editingStartsOnlyFromAQueuedState_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("queued") << "Queued" << true;
        QTest::newRow("sending") << "Sending\u2026" << false;
        QTest::newRow("sending without ellipsis") << "Sending" << true;
        QTest::newRow("saving an edit") << "Saving edit\u2026" << false;
        QTest::newRow("under review") << "Needs review: Check it." << false;
    }

    void editingStartsOnlyFromAQueuedState()
    {
        QFETCH(QString, status);
        QFETCH(bool, allowed);
        holdRequest(status);
        QCOMPARE(failureOf(queue->beginEditingQueuedRequest(id)), allowed ? QString() : notEditable);
        QCOMPARE(actions().size(), allowed ? 1 : 0);
        QCOMPARE(mine().editDraft.has_value(), allowed);
        if (allowed) {
            QCOMPARE(*mine().editDraft, mine().text);
            QCOMPARE(mine().editBaseRevision, std::optional<qint64>(11));
        }
    }

    void aStoredDraftIsContinued()
    {
        holdRequest();
        queue->updateRequest(id, [](QueuedRequest &request) { request.editDraft = QStringLiteral("half written"); });
        QCOMPARE(failureOf(queue->beginEditingQueuedRequest(id)), QString());
        QCOMPARE(mine().editDraft, std::optional<QString>(QStringLiteral("half written")));
        QCOMPARE(actions().value(0).body->value(QStringLiteral("action")).toString(), QStringLiteral("pause"));
    }

    void aRequestGoneAfterThePauseIsSaidToBeGone()
    {
        holdRequest();
        dropOnPause = true;
        QCOMPARE(failureOf(queue->beginEditingQueuedRequest(id)), QStringLiteral("This request is no longer queued."));
        QVERIFY(!queue->request(id));
    }

    void aSavedEditIsSentAgainstThePausedRevision()
    {
        holdRequest();
        QCOMPARE(failureOf(queue->beginEditingQueuedRequest(id)), QString());
        queue->updateQueuedEditDraft(id, QStringLiteral("  New text "));
        // The bridge moved the request on meanwhile: the edit is refused, and the draft stays.
        shared.first().revision = 12;
        queue->updateRequest(id, [](QueuedRequest &request) { request.revision = 12; });
        QCOMPARE(failureOf(queue->saveQueuedEdit(id)), QStringLiteral("This request changed meanwhile."));
        QCOMPARE(actions().last().body->value(QStringLiteral("revision")).toInteger(), 11);
        QCOMPARE(mine().editDraft, std::optional<QString>(QStringLiteral("  New text ")));

        shared.first().revision = 11;
        QCOMPARE(failureOf(queue->saveQueuedEdit(id)), QString());
        QCOMPARE(actions().last().body->value(QStringLiteral("text")).toString(), QStringLiteral("  New text "));
        QCOMPARE(mine().text, QStringLiteral("  New text "));
        QVERIFY(!mine().editDraft);
        QVERIFY(!mine().editBaseRevision);
    }

    void anEmptyDraftIsSavedOnlyWithAnAttachment_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("photo");
        QTest::addColumn<bool>("saved");
        QTest::newRow("spaces with a photo") << "   " << true << true;
        QTest::newRow("spaces alone") << " \n " << false << false;
        QTest::newRow("text") << "Go" << false << true;
    }

    void anEmptyDraftIsSavedOnlyWithAnAttachment()
    {
        QFETCH(QString, draft);
        QFETCH(bool, photo);
        QFETCH(bool, saved);
        auto request = queuedRequest(id, 7);
        if (photo)
            request.attachments = QList<ChatAttachment>{{QString(64, QLatin1Char('a')), std::nullopt}};
        request.editDraft = draft;
        shared = {request};
        queue->setOutbox({request});
        QCOMPARE(failureOf(queue->saveQueuedEdit(id)),
                 saved ? QString() : QStringLiteral("Enter a message or keep an attached photo."));
        QCOMPARE(actions().size(), saved ? 1 : 0);
        QCOMPARE(mine().editDraft.has_value(), !saved);
    }

    void leavingTheEditorOfflineKeepsTheDraft()
    {
        holdRequest();
        QCOMPARE(failureOf(queue->beginEditingQueuedRequest(id)), QString());
        queue->updateQueuedEditDraft(id, QStringLiteral("Mine"));
        offline = true;
        queue->cancelQueuedEdit(id);
        // The resume and the forced sync after it both fail.
        QTRY_COMPARE_WITH_TIMEOUT(link->steps().count(QStringLiteral("/health")), 1, 60000);
        QCOMPARE(mine().editDraft, std::optional<QString>(QStringLiteral("Mine")));
        QCOMPARE(link->error, QString());

        offline = false;
        queue->cancelQueuedEdit(id);
        QTRY_VERIFY_WITH_TIMEOUT(!mine().editDraft, 60000);
        QCOMPARE(actions().last().body->value(QStringLiteral("action")).toString(), QStringLiteral("resume"));
        QCOMPARE(actions().last().body->value(QStringLiteral("revision")).toInteger(), 11);
    }

    void removingDependsOnWhereTheRequestIs_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("gone");
        QTest::addColumn<QString>("error");
        QTest::newRow("in the shared queue") << "Queued" << true << true << true << "";
        QTest::newRow("left with an unsent edit") << leftStatus << true << false << true << "";
        QTest::newRow("only on this device") << "Not synced to this bridge: No." << false << false << true << "";
    }

    void removingDependsOnWhereTheRequestIs()
    {
        QFETCH(QString, status);
        QFETCH(bool, synced);
        QFETCH(bool, sent);
        QFETCH(bool, gone);
        QFETCH(QString, error);
        auto request = queuedRequest(id, synced ? std::optional<qint64>(7) : std::nullopt);
        request.status = status;
        shared = synced && sent ? QList<QueuedRequest>{request} : QList<QueuedRequest>{};
        // The reply is older than what this device saw: the removal still takes the request away.
        queueRevision = 0;
        queue->applyQueueSnapshot(snapshot(), {});
        queueRevision = -5;
        queue->setOutbox({request});

        queue->removeQueuedRequest(id);
        if (sent)
            QTRY_COMPARE_WITH_TIMEOUT(actions().size(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(!queue->request(id), gone, 60000);
        QCOMPARE(actions().size(), sent ? 1 : 0);
        QCOMPARE(link->error, error);
    }

    void aRequestInFlightIsNotRemovedHere()
    {
        queue->removeQueuedRequest(QStringLiteral("unknown"));
        QCOMPARE(link->error, QStringLiteral("Connect and sync this request before removing it; its delivery may "
                                             "already be in progress on the bridge."));
        // An import carrying the request: the removal waits for its outcome.
        queue->setOutbox({queuedRequest(id)});
        link->error.clear();
        link->answer = [this](const FakeBridgeLink::Call &call) -> QJsonObject {
            if (call.body && call.body->value(QStringLiteral("action")) == QLatin1String("import"))
                queue->removeQueuedRequest(id);
            return answer(call);
        };
        QVERIFY(runToEnd(queue->syncQueue(true)).finished);
        QVERIFY(!link->error.isEmpty());
        QVERIFY(queue->request(id));
    }

    void aRequestRemovedDuringAnImportIsNotSent()
    {
        const QString later = QStringLiteral("LATER");
        queue->setOutbox({queuedRequest(id), queuedRequest(later)});
        QStringList imported;
        link->answer = [&](const FakeBridgeLink::Call &call) -> QJsonObject {
            if (call.body && call.body->value(QStringLiteral("action")) == QLatin1String("import")) {
                auto taken = QueuedRequest::fromJson(call.body->value(QStringLiteral("job"))).value();
                imported.append(taken.id);
                queue->removeQueuedRequest(later);
                taken.revision = ++queueRevision;
                shared.append(taken);
                return snapshot();
            }
            return answer(call);
        };
        QVERIFY(runToEnd(queue->syncQueue(true)).finished);
        QCOMPARE(imported, QStringList{id});
        QVERIFY(!queue->request(later));
        QCOMPARE(link->error, QString());
    }
};

QUILLMAR_TEST(QueueEditTest)
#include "QueueEditTest.moc"
