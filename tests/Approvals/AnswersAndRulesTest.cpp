#include "Approvals/ApprovalsState.h"
#include "Approvals/ServerRequest.h"
#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "FakeBridgeLink.h"
#include "Notifications/ReplyDrafts.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QTest>

namespace {
const QString replyPath = QStringLiteral("/reply");
const QString rulesPath = QStringLiteral("/application-approvals");
const QString command = QStringLiteral("item/commandExecution/requestApproval");
const QJsonObject accept{{QStringLiteral("decision"), QStringLiteral("accept")}};

QJsonObject entry(const QJsonValue &id, const QString &tag = {})
{
    QJsonObject object{{QStringLiteral("method"), command},
                       {QStringLiteral("approvalToken"), QStringLiteral("tok")},
                       {QStringLiteral("params"), QJsonObject{{QStringLiteral("tag"), tag}}}};
    if (!id.isUndefined())
        object.insert(QStringLiteral("id"), id);
    return object;
}

QStringList tags(const QList<ServerRequest> &pending)
{
    QStringList list;
    for (const auto &request : pending)
        list.append(request.params().value(u"tag").toString());
    return list;
}

QJsonArray pendingArray(std::initializer_list<QJsonObject> entries)
{
    QJsonArray array;
    for (const auto &object : entries)
        array.append(object);
    return array;
}

// A client of a fake bridge with these pending requests.
struct Fixture
{
    explicit Fixture(const QList<ServerRequest> &pending = {})
    {
        remote->setEndpoint(bridge.endpoint());
        remote->setToken(QStringLiteral("secret"));
        remote->approvals().setPending(pending);
        bridge.route("POST", replyPath, FakeBridge::Reply::json({{QStringLiteral("ok"), true}}));
    }

    QJsonObject sentBody(const QString &path) const { return bridge.requests(path).last().json(); }

    FakeBridge bridge;
    std::unique_ptr<Remote> remote = std::make_unique<Remote>(QStringLiteral("studio"));
};
} // namespace

// Answers through "/reply" and the application rule through "/application-approvals", as a bridge sees them
// and as the client's pending list and rules change after them.
class AnswersAndRulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void theAnswerKeepsTheRequestsID_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QJsonValue>("sentID");
        QTest::addColumn<QJsonValue>("sentToken");
        QTest::newRow("a number") << entry(5) << QJsonValue(5) << QJsonValue(QStringLiteral("tok"));
        QTest::newRow("a text of digits") << entry(QStringLiteral("5")) << QJsonValue(QStringLiteral("5"))
                                          << QJsonValue(QStringLiteral("tok"));
        auto tokenless = entry(QJsonValue::Undefined);
        tokenless.remove(QStringLiteral("approvalToken"));
        QTest::newRow("no id and no token") << tokenless << QJsonValue(QString()) << QJsonValue(QString());
    }

    void theAnswerKeepsTheRequestsID()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QJsonValue, sentID);
        QFETCH(QJsonValue, sentToken);
        Fixture f({request});
        wait(f.remote->approvals().replyToRequest(request, accept));
        const auto body = f.sentBody(replyPath);
        QCOMPARE(body.keys(), (QStringList{"approvalToken", "id", "result"}));
        QCOMPARE(body.value(u"id"), sentID);
        QCOMPARE(body.value(u"id").type(), sentID.type());
        QCOMPARE(body.value(u"approvalToken"), sentToken);
        QCOMPARE(body.value(u"result").toObject(), accept);
        QVERIFY(f.remote->approvals().pending().isEmpty());
    }

    void answering5Leaves5AsTextPending()
    {
        Fixture f({entry(5, "answered"), entry(QStringLiteral("5"), "text five"), entry(6, "six"), entry(5, "same id")});
        wait(f.remote->approvals().replyToRequest(entry(5, "answered"), accept));
        QCOMPARE(tags(f.remote->approvals().pending()), (QStringList{"text five", "six"}));
    }

    void anAnswerWithoutIDRemovesOnlyItself()
    {
        Fixture f({entry(QJsonValue::Undefined, "a"), entry(QString(), "empty id"), entry(QJsonValue::Undefined, "b")});
        wait(f.remote->approvals().replyToRequest(entry(QJsonValue::Undefined, "b"), accept));
        QCOMPARE(tags(f.remote->approvals().pending()), (QStringList{"a", "empty id"}));
    }

    void aRequestTheStreamRemovedFirstIsNoError()
    {
        Fixture f({entry(6, "six")});
        wait(f.remote->approvals().replyToRequest(entry(5), accept));
        QCOMPARE(tags(f.remote->approvals().pending()), QStringList{"six"});
    }

    void theRepliesMessageIsTheConnectionMessage_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("a text") << QJsonObject{{QStringLiteral("message"), QStringLiteral("Answer sent.")}}
                                << "Answer sent.";
        QTest::newRow("none") << QJsonObject{} << "before";
        QTest::newRow("empty") << QJsonObject{{QStringLiteral("message"), QString()}} << "before";
        QTest::newRow("not a text") << QJsonObject{{QStringLiteral("message"), 3}} << "before";
    }

    void theRepliesMessageIsTheConnectionMessage()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, message);
        Fixture f({entry(5)});
        f.remote->setConnectionMessage(QStringLiteral("before"));
        f.bridge.route("POST", replyPath, FakeBridge::Reply::json(reply));
        wait(f.remote->approvals().replyToRequest(entry(5), accept));
        QCOMPARE(f.remote->connectionMessage(), message);
    }

    void aRefusalChangesNothing()
    {
        Fixture f({entry(5, "five"), entry(6, "six")});
        f.remote->setConnectionMessage(QStringLiteral("before"));
        saveNotificationReplyDraft(QStringLiteral("typed"), f.remote->profileID(), notificationRequestIdentity(entry(5, "five")));
        f.bridge.route("POST", replyPath,
                       FakeBridge::Reply::error(403, QStringLiteral("This answer does not match the waiting request.")));
        const auto failure = failureOf(f.remote->approvals().replyToRequest(entry(5, "five"), accept));
        QVERIFY2(failure.contains(QStringLiteral("This answer does not match the waiting request.")), qPrintable(failure));
        QCOMPARE(tags(f.remote->approvals().pending()), (QStringList{"five", "six"}));
        QCOMPARE(f.remote->connectionMessage(), QStringLiteral("before"));
        QCOMPARE(notificationReplyDraft(f.remote->profileID(), entry(5, "five")), QStringLiteral("typed"));
    }

    void anAnswerDropsTheNotificationsDraft()
    {
        Fixture f({entry(5)});
        saveNotificationReplyDraft(QStringLiteral("typed"), f.remote->profileID(), notificationRequestIdentity(entry(5)));
        saveNotificationReplyDraft(QStringLiteral("other"), f.remote->profileID(), notificationRequestIdentity(entry(6)));
        wait(f.remote->approvals().replyToRequest(entry(5), accept));
        QVERIFY(!notificationReplyDraft(f.remote->profileID(), entry(5)));
        QCOMPARE(notificationReplyDraft(f.remote->profileID(), entry(6)), QStringLiteral("other"));
    }

    // The answer and the rule wait 20 seconds on every route; the chat rule takes the route's default.
    void timeOuts()
    {
        FakeBridgeLink link;
        ApprovalsState approvals(link);
        link.answers.insert(replyPath, {});
        link.answers.insert(rulesPath, {});
        link.answers.insert(QStringLiteral("/chat-approvals"), {});
        wait(approvals.replyToRequest(entry(5), accept));
        wait(approvals.setApplicationApproval(QStringLiteral("jump-desktop"), true));
        wait(approvals.setChatApproval(QStringLiteral("t"), true));
        QCOMPARE(link.calls.size(), 3);
        QCOMPARE(link.calls[0].timeout, std::optional<double>(20));
        QCOMPARE(link.calls[1].timeout, std::optional<double>(20));
        QCOMPARE(link.calls[2].timeout, std::optional<double>());
    }

    void ruleReplies_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QStringList>("approved");
        QTest::addColumn<QStringList>("pending");
        const auto rule = [](const QJsonValue &id, const QJsonValue &enabled) {
            QJsonObject object;
            if (!id.isUndefined())
                object.insert(QStringLiteral("id"), id);
            if (!enabled.isUndefined())
                object.insert(QStringLiteral("enabled"), enabled);
            return object;
        };
        const auto reply = [](const QJsonValue &applications, const QJsonValue &pending) {
            return QJsonObject{{QStringLiteral("applications"), applications}, {QStringLiteral("pending"), pending}};
        };
        const QJsonArray left = pendingArray({entry(9, "left")});
        QTest::newRow("on") << reply(QJsonArray{rule(QStringLiteral("jump-desktop"), true)}, left)
                            << QStringList{"jump-desktop"} << QStringList{"left"};
        QTest::newRow("off") << reply(QJsonArray{rule(QStringLiteral("jump-desktop"), false)}, QJsonArray{})
                             << QStringList{} << QStringList{};
        QTest::newRow("enabled as text is off")
            << reply(QJsonArray{rule(QStringLiteral("jump-desktop"), QStringLiteral("true"))}, left) << QStringList{}
            << QStringList{"left"};
        QTest::newRow("a rule without id is the empty id")
            << reply(QJsonArray{rule(QJsonValue::Undefined, true), rule(3, true)}, left) << QStringList{""}
            << QStringList{"left"};
        QTest::newRow("duplicates collapse")
            << reply(QJsonArray{rule(QStringLiteral("a"), true), rule(QStringLiteral("a"), true)}, left)
            << QStringList{"a"} << QStringList{"left"};
        QTest::newRow("an empty reply empties both") << QJsonObject{} << QStringList{} << QStringList{};
        QTest::newRow("lists of other types empty both")
            << reply(QJsonArray{rule(QStringLiteral("jump-desktop"), true), 4}, QJsonArray{entry(9, "left"), 4})
            << QStringList{} << QStringList{};
    }

    void ruleReplies()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QStringList, approved);
        QFETCH(QStringList, pending);
        Fixture f({entry(1, "before")});
        f.remote->approvals().setApprovedApplications({QStringLiteral("jump-desktop"), QStringLiteral("other")});
        f.bridge.route("POST", rulesPath, FakeBridge::Reply::json(reply));
        QStringList changes;
        connect(&f.remote->approvals(), &ApprovalsState::approvedApplicationsChanged, this,
                [&] { changes.append(QStringLiteral("rules")); });
        connect(&f.remote->approvals(), &ApprovalsState::pendingChanged, this, [&] {
            // The rules are already in place when the pending list changes.
            QCOMPARE(f.remote->approvals().approvedApplications(), QSet<QString>(approved.cbegin(), approved.cend()));
            changes.append(QStringLiteral("pending"));
        });
        wait(f.remote->approvals().setApplicationApproval(QStringLiteral("jump-desktop"), false));
        QCOMPARE(f.sentBody(rulesPath), (QJsonObject{{QStringLiteral("application"), QStringLiteral("jump-desktop")},
                                                     {QStringLiteral("enabled"), false}}));
        QCOMPARE(f.remote->approvals().approvedApplications(), QSet<QString>(approved.cbegin(), approved.cend()));
        QCOMPARE(tags(f.remote->approvals().pending()), pending);
        QCOMPARE(changes, (QStringList{"rules", "pending"}));
    }

    void aFailedRuleSaveKeepsRulesAndPending()
    {
        Fixture f({entry(1, "before")});
        f.remote->approvals().setApprovedApplications({QStringLiteral("jump-desktop")});
        f.bridge.route("POST", rulesPath, FakeBridge::Reply::error(404, QStringLiteral("The bridge has no request at "
                                                                                      "/application-approvals.")));
        const auto failure = failureOf(f.remote->approvals().setApplicationApproval(QStringLiteral("jump-desktop"), false));
        QVERIFY2(failure.contains(QStringLiteral("The bridge has no request at /application-approvals.")),
                 qPrintable(failure));
        QCOMPARE(f.remote->approvals().approvedApplications(), QSet<QString>{QStringLiteral("jump-desktop")});
        QCOMPARE(tags(f.remote->approvals().pending()), QStringList{"before"});
    }

    void chatRuleRepliesReadThreadsAsTexts()
    {
        Fixture f({entry(1, "before")});
        f.remote->approvals().setApprovedChats({QStringLiteral("t")});
        f.bridge.route("POST", QStringLiteral("/chat-approvals"),
                       FakeBridge::Reply::json({{QStringLiteral("threads"), QJsonArray{1, 2}},
                                                {QStringLiteral("pending"), pendingArray({entry(2, "after")})}}));
        wait(f.remote->approvals().setChatApproval(QStringLiteral("t"), true));
        QVERIFY(f.remote->approvals().approvedChats().isEmpty());
        QCOMPARE(tags(f.remote->approvals().pending()), QStringList{"after"});
    }
};

QUILLMAR_TEST(AnswersAndRulesTest)
#include "AnswersAndRulesTest.moc"
