#include "Approvals/ApprovalReviewModel.h"
#include "Approvals/ApprovalsState.h"
#include "Approvals/MCPElicitationModel.h"
#include "Approvals/RequestCardModel.h"
#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "Chats/Chat.h"
#include "Chats/ChatsState.h"
#include "FakeBridge.h"
#include "FakeNetworkPathMonitor.h"
#include "Fleet/BridgeFleet.h"
#include "Notifications/NotificationRequests.h"
#include "Notifications/ReplyDrafts.h"
#include "RowSignalSpy.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString navigationThread = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

QString compact(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("v"), value}}).toJson(QJsonDocument::Compact))
        .mid(5)
        .chopped(1);
}

ServerRequest request(const QString &method, const QJsonObject &params = {}, const QJsonValue &id = 7)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("method"), method},
                       {QStringLiteral("approvalToken"), QStringLiteral("tok")},
                       {QStringLiteral("params"), params}};
}

ServerRequest navigation(const QString &target = navigationThread)
{
    return request(QStringLiteral("item/tool/call"),
                   {{QStringLiteral("threadId"), QStringLiteral("asking")},
                    {QStringLiteral("namespace"), QStringLiteral("codex_app")},
                    {QStringLiteral("tool"), QStringLiteral("navigate_to_codex_page")},
                    {QStringLiteral("arguments"), QJsonObject{{QStringLiteral("threadId"), target}}}});
}

ServerRequest questions(const QJsonArray &list)
{
    return request(QStringLiteral("item/tool/requestUserInput"),
                   {{QStringLiteral("threadId"), QStringLiteral("t1")}, {QStringLiteral("questions"), list}});
}

// A fleet whose first machine is a connected client of a fake bridge that takes every answer.
struct Fixture
{
    Fixture()
    {
        client().setEndpoint(bridge.endpoint());
        client().setToken(QStringLiteral("secret"));
        client().connectionStateChanged(BridgeConnectionDriver::State::connected());
        bridge.route("POST", QStringLiteral("/reply"), FakeBridge::Reply::json({{QStringLiteral("ok"), true}}));
        bridge.route("POST", QStringLiteral("/diagnostics/requests"), FakeBridge::Reply::json({}));
    }

    Remote &client() const { return *fleet->session(profile()); }
    QString profile() const { return fleet->profiles().first().id; }
    HostedRequest hosted(const ServerRequest &request) const { return {profile(), request}; }
    // The card of a request that the client lists as pending.
    std::unique_ptr<RequestCardModel> card(const ServerRequest &request)
    {
        client().approvals().setPending({request});
        return std::make_unique<RequestCardModel>(fleet.get(), hosted(request), &requests);
    }
    QStringList replies() const
    {
        QStringList sent;
        for (const auto &each : bridge.requests(QStringLiteral("/reply")))
            sent.append(compact(each.json().value(u"result")));
        return sent;
    }

    FakeBridge bridge;
    std::unique_ptr<BridgeFleet> fleet = std::make_unique<BridgeFleet>(std::make_unique<FakeNetworkPathMonitor>());
    NotificationRequests requests;
};
} // namespace

Q_DECLARE_METATYPE(ServerRequest)

// One request's card: what it offers, what it sends, what it keeps.
class RequestCardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void answerAreaPerKind_data()
    {
        QTest::addColumn<ServerRequest>("request");
        QTest::addColumn<int>("area");
        QTest::addColumn<bool>("detailsOpen");
        using Area = RequestCardModel::AnswerArea;
        const auto desktop = [](const char *phase) {
            return request(QStringLiteral("bridge/desktopClose/requestApproval"),
                           {{QStringLiteral("phase"), QString::fromLatin1(phase)}});
        };
        QTest::newRow("command") << request(QStringLiteral("item/commandExecution/requestApproval"))
                                 << int(Area::Approval) << true;
        QTest::newRow("file change") << request(QStringLiteral("item/fileChange/requestApproval"))
                                     << int(Area::Approval) << true;
        QTest::newRow("questions") << questions({}) << int(Area::Questions) << false;
        QTest::newRow("tool form") << request(QStringLiteral("mcpServer/elicitation/request")) << int(Area::Elicitation)
                                   << false;
        QTest::newRow("close") << desktop("close") << int(Area::CloseApplication) << false;
        QTest::newRow("popup") << desktop("dialog") << int(Area::PressPopupButton) << false;
        QTest::newRow("notice") << desktop("notice") << int(Area::KeepQueued) << false;
        QTest::newRow("no phase") << request(QStringLiteral("bridge/desktopClose/requestApproval"))
                                  << int(Area::KeepQueued) << false;
        QTest::newRow("navigation") << navigation() << int(Area::ChatNavigation) << false;
        QTest::newRow("navigation with a second argument")
            << request(QStringLiteral("item/tool/call"),
                       parse(R"({"namespace":"codex_app","tool":"navigate_to_codex_page",)"
                             R"("arguments":{"threadId":"0f8fad5b-d9cb-469f-a165-70867728950e","x":1}})"))
            << int(Area::Unsupported) << false;
        QTest::newRow("permissions") << request(QStringLiteral("item/permissions/requestApproval"))
                                     << int(Area::Unsupported) << false;
        QTest::newRow("no method") << ServerRequest(QJsonObject{{QStringLiteral("id"), 1}}) << int(Area::Unsupported)
                                   << false;
    }

    void answerAreaPerKind()
    {
        QFETCH(ServerRequest, request);
        QFETCH(int, area);
        QFETCH(bool, detailsOpen);
        Fixture f;
        const auto card = f.card(request);
        QCOMPARE(int(card->answerArea()), area);
        QCOMPARE(card->detailsOpenAtFirst(), detailsOpen);
        QCOMPARE(card->elicitation() != nullptr, area == int(RequestCardModel::AnswerArea::Elicitation));
    }

    void eachControlSendsItsResult_data()
    {
        QTest::addColumn<ServerRequest>("request");
        QTest::addColumn<std::function<void(RequestCardModel &)>>("press");
        QTest::addColumn<QString>("result");
        const auto choose = [](AnswerChoice choice) {
            return std::function<void(RequestCardModel &)>([choice](RequestCardModel &card) { card.respond(choice); });
        };
        const auto command = request(QStringLiteral("item/commandExecution/requestApproval"));
        QTest::newRow("approve once") << command << choose(AnswerChoice::Accept) << R"({"decision":"accept"})";
        QTest::newRow("don't allow") << command << choose(AnswerChoice::Decline) << R"({"decision":"decline"})";
        const auto popup =
            request(QStringLiteral("bridge/desktopClose/requestApproval"),
                    parse(R"({"phase":"dialog","dialog":{"buttons":["Cancel","Quit"],"requiresMac":true}})"));
        QTest::newRow("second popup button, no token")
            << popup
            << std::function<void(RequestCardModel &)>([](RequestCardModel &card) { card.pressDialogButton(1); })
            << R"({"buttonIndex":1,"decision":"dialog-button","dialogToken":""})";
        QTest::newRow("leave the popup alone")
            << popup << choose(AnswerChoice::KeepOpen) << R"({"decision":"keep-open"})";
        QTest::newRow("stay in this chat")
            << navigation() << choose(AnswerChoice::Decline) << R"({"action":"decline"})";
        QTest::newRow("decline unsupported")
            << request(QStringLiteral("item/permissions/requestApproval"))
            << std::function<void(RequestCardModel &)>([](RequestCardModel &card) { card.declineUnsupported(); })
            << "{}";
        QTest::newRow("no questions asked")
            << questions({}) << std::function<void(RequestCardModel &)>([](RequestCardModel &card) {
                   QVERIFY(card.canSendAnswers());
                   card.sendAnswers();
               })
            << R"({"answers":{}})";
    }

    void eachControlSendsItsResult()
    {
        QFETCH(ServerRequest, request);
        QFETCH(std::function<void(RequestCardModel &)>, press);
        QFETCH(QString, result);
        Fixture f;
        const auto card = f.card(request);
        press(*card);
        QVERIFY(card->responding());
        QTRY_VERIFY(!card->responding());
        QCOMPARE(card->replyError(), QString());
        QCOMPARE(f.replies(), QStringList{result});
        QVERIFY(f.client().approvals().pending().isEmpty());
    }

    void aSecondPressWhileSendingSendsNothing()
    {
        Fixture f;
        f.bridge.routeOnce("POST", QStringLiteral("/reply"), [] {
            auto reply = FakeBridge::Reply::json({});
            reply.hold = true;
            return reply;
        }());
        const auto card = f.card(request(QStringLiteral("item/commandExecution/requestApproval")));
        card->respond(AnswerChoice::Accept);
        QTRY_COMPARE(f.bridge.heldCount(), 1);
        card->respond(AnswerChoice::Accept);
        card->respond(AnswerChoice::Decline);
        QCoreApplication::processEvents();
        f.bridge.release();
        QTRY_VERIFY(!card->responding());
        QCOMPARE(f.replies().size(), 1);
    }

    void aFailedAnswerSaysSoAndKeepsTheAnswers()
    {
        Fixture f;
        f.bridge.routeOnce(
            "POST", QStringLiteral("/reply"),
            FakeBridge::Reply::error(404, QStringLiteral("This request is no longer waiting for an answer.")));
        const auto card = f.card(questions(QJsonArray{parse(R"({"id":"q","question":"Name?"})")}));
        card->setAnswer(0, QStringLiteral("Ada"));
        card->sendAnswers();
        QTRY_VERIFY(!card->responding());
        QVERIFY2(card->replyError().startsWith(RequestCardModel::replyPrefix), qPrintable(card->replyError()));
        QVERIFY(card->replyError().size() > RequestCardModel::replyPrefix.size());
        QCOMPARE(card->answer(0), QStringLiteral("Ada"));
        QCOMPARE(f.client().approvals().pending().size(), 1);

        // Pressed again, the error goes and the answer is sent.
        card->sendAnswers();
        QCOMPARE(card->replyError(), QString());
        QTRY_VERIFY(!card->responding());
        QCOMPARE(f.replies().last(), QStringLiteral(R"({"answers":{"q":{"answers":["Ada"]}}})"));
    }

    void questionsSharingAnIDKeepTheirOwnFields()
    {
        Fixture f;
        const auto card = f.card(
            questions(QJsonArray{parse(R"({"id":"same","question":"One?"})"),
                                 parse(R"({"id":"same","question":"Two?"})"), parse(R"({"question":"Three?"})")}));
        card->setAnswer(0, QStringLiteral("first"));
        QVERIFY(!card->canSendAnswers());
        card->setAnswer(1, QStringLiteral("second"));
        card->setAnswer(2, QStringLiteral(" \n "));
        QCOMPARE(card->answer(0), QStringLiteral("first"));
        QVERIFY2(!card->canSendAnswers(), "white space is no answer");
        card->setAnswer(2, QStringLiteral(" x "));
        QVERIFY(card->canSendAnswers());
        card->sendAnswers();
        QTRY_VERIFY(!card->responding());
        // In question order, the later answer under a shared key is the one sent; typed text is not trimmed.
        QCOMPARE(f.replies(),
                 QStringList{QStringLiteral(R"({"answers":{"":{"answers":[" x "]},"same":{"answers":["second"]}}})")});
    }

    void typedAnswersComeBackWithTheSameRequest()
    {
        Fixture f;
        const auto asked = questions(QJsonArray{parse(R"({"id":"q","question":"Name?"})")});
        f.card(asked)->setAnswer(0, QStringLiteral("kept"));
        QCOMPARE(f.card(asked)->answer(0), QStringLiteral("kept"));
        // Another request in its place starts empty.
        const auto other = request(QStringLiteral("item/tool/requestUserInput"),
                                   {{QStringLiteral("questions"), QJsonArray{parse(R"({"id":"q"})")}}}, 8);
        QCOMPARE(f.card(other)->answer(0), QString());

        // A tool form's entries are kept the same way; answered, nothing is kept.
        const auto tool =
            request(QStringLiteral("mcpServer/elicitation/request"),
                    parse(R"({"requestedSchema":{"type":"object","properties":{"n":{"type":"string"}}}})"), 9);
        f.card(tool)->elicitation()->setText(QStringLiteral("n"), QStringLiteral("typed"));
        auto again = f.card(tool);
        QCOMPARE(again->elicitation()->entries().values.value(QStringLiteral("n")), QStringLiteral("typed"));
        again->elicitation()->accept();
        QTRY_VERIFY(!again->elicitation()->working());
        QCOMPARE(f.replies().last(), QStringLiteral(R"({"action":"accept","content":{"n":"typed"}})"));

        auto answered = f.card(asked);
        answered->sendAnswers();
        QTRY_VERIFY(!answered->responding());
        QCOMPARE(f.card(asked)->answer(0), QString());
    }

    void showingTakesTheNotificationReplyForOneQuestion()
    {
        Fixture f;
        const auto one = questions(QJsonArray{parse(R"({"id":"q","question":"Name?"})")});
        saveNotificationReplyDraft(QStringLiteral("from the notification"), f.profile(),
                                   notificationRequestIdentity(one));
        auto card = f.card(one);
        card->setAnswer(0, QStringLiteral("typed here"));
        runToEnd(card->prepare());
        QCOMPARE(card->answer(0), QStringLiteral("from the notification"));

        auto twoObject = questions(QJsonArray{parse(R"({"id":"a"})"), parse(R"({"id":"b"})")}).object();
        twoObject.insert(QStringLiteral("id"), 8);
        const ServerRequest two(twoObject);
        saveNotificationReplyDraft(QStringLiteral("unused"), f.profile(), notificationRequestIdentity(two));
        auto pair = f.card(two);
        runToEnd(pair->prepare());
        QCOMPARE(pair->answer(0), QString());
        QCOMPARE(f.bridge.count(QStringLiteral("/diagnostics/requests")), 0);
    }

    void anUnsupportedRequestIsReportedEachTimeItIsShown()
    {
        Fixture f;
        auto card = f.card(request(QStringLiteral("item/permissions/requestApproval")));
        runToEnd(card->prepare());
        runToEnd(card->prepare());
        const auto reports = f.bridge.requests(QStringLiteral("/diagnostics/requests"));
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports.first().json(), (QJsonObject{{QStringLiteral("id"), 7}}));
    }

    void theNavigationFlowFailsWithItsOwnWords_data()
    {
        QTest::addColumn<QJsonObject>("health");
        QTest::addColumn<QJsonObject>("thread");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("failure");
        const QJsonObject navigable{
            {QStringLiteral("requestHandlers"), QJsonArray{QStringLiteral("codexChatNavigation")}}};
        const QJsonObject found{{QStringLiteral("id"), navigationThread},
                                {QStringLiteral("cwd"), QStringLiteral("/w")}};
        const auto notFound = QStringLiteral("The requested chat could not be found on this computer.");
        QTest::newRow("no capability")
            << QJsonObject{{QStringLiteral("requestHandlers"), QJsonArray{QStringLiteral("projectCollaboration")}}}
            << found << navigationThread
            << "The hosting bridge needs the navigation update. Let active work finish, then restart the updated "
               "bridge before trying again.";
        QTest::newRow("no working folder")
            << navigable << QJsonObject{{QStringLiteral("id"), navigationThread}, {QStringLiteral("cwd"), QString()}}
            << navigationThread << notFound;
        QTest::newRow("another letter case") << navigable << found << navigationThread.toUpper() << notFound;
    }

    void theNavigationFlowFailsWithItsOwnWords()
    {
        QFETCH(QJsonObject, health);
        QFETCH(QJsonObject, thread);
        QFETCH(QString, target);
        QFETCH(QString, failure);
        Fixture f;
        f.bridge.route("GET", QStringLiteral("/health"), FakeBridge::Reply::json(health));
        f.bridge.route("POST", QStringLiteral("/rpc"), FakeBridge::Reply::json({{QStringLiteral("thread"), thread}}));
        const auto card = f.card(navigation(target));
        card->openRequestedChat();
        QVERIFY(card->responding());
        QTRY_VERIFY(!card->responding());
        QCOMPARE(card->replyError(), RequestCardModel::navigationPrefix + failure);
        QCOMPARE(f.bridge.count(QStringLiteral("/reply")), 0);
        QCOMPARE(f.client().approvals().pending().size(), 1);
        QVERIFY(!f.fleet->requestedChat());
    }

    void theNavigationFlowOpensTheChatAndAnswers()
    {
        Fixture f;
        f.bridge.route("GET", QStringLiteral("/health"),
                       FakeBridge::Reply::json(
                           {{QStringLiteral("requestHandlers"), QJsonArray{QStringLiteral("codexChatNavigation")}}}));
        const QString preview(250, QLatin1Char('p'));
        f.bridge.route("POST", QStringLiteral("/rpc"), [preview](const FakeBridge::Request &request) {
            if (request.json().value(u"method") == QStringLiteral("thread/read"))
                return FakeBridge::Reply::json(
                    {{QStringLiteral("thread"),
                      QJsonObject{
                          {QStringLiteral("id"), navigationThread},
                          {QStringLiteral("cwd"), QStringLiteral("/work/site")},
                          {QStringLiteral("preview"), preview},
                          {QStringLiteral("status"), QJsonObject{{QStringLiteral("type"), QStringLiteral("idle")}}}}}});
            return FakeBridge::Reply::json({{QStringLiteral("data"), QJsonArray()}});
        });
        f.requests.setReviewRequested(true);
        const auto card = f.card(navigation());
        card->openRequestedChat();
        QTRY_VERIFY(!card->responding());
        QCOMPARE(card->replyError(), QString());
        QCOMPARE(f.replies(), QStringList{QStringLiteral(R"({"action":"opened"})")});
        const auto reads = f.bridge.requests(QStringLiteral("/rpc"));
        QCOMPARE(
            reads.first().json().value(u"params").toObject(),
            (QJsonObject{{QStringLiteral("threadId"), navigationThread}, {QStringLiteral("includeTurns"), false}}));
        const auto &chats = f.client().chats().chats();
        QCOMPARE(chats.size(), 1);
        QCOMPARE(chats.first().title, preview.left(100));
        QCOMPARE(chats.first().cwd, QStringLiteral("/work/site"));
        QCOMPARE(f.client().chats().selected()->id, navigationThread);
        QCOMPARE(f.fleet->requestedChat(), f.profile() + QLatin1Char(':') + navigationThread);
        QCOMPARE(f.fleet->requestedSection(), 0);
        QVERIFY(!f.requests.reviewRequested());
    }

    // ---- The review window's list ----

    void questionsComeFirstInFleetOrder()
    {
        const auto host = [](const char *profile, const char *method, int id) {
            return HostedRequest{QString::fromLatin1(profile), request(QString::fromLatin1(method), {}, id)};
        };
        const QList<HostedRequest> fleetOrder{
            host("mac1", "item/commandExecution/requestApproval", 1), host("mac1", "item/tool/requestUserInput", 2),
            host("mac2", "mcpServer/elicitation/request", 3), host("mac2", "item/fileChange/requestApproval", 4),
            host("mac5", "item/tool/requestUserInput", 5)};
        QStringList order;
        for (const auto &hosted : ApprovalReviewModel::sortedRequests(fleetOrder))
            order.append(hosted.request.idText());
        QCOMPARE(order, (QStringList{"2", "3", "5", "1", "4"}));
    }

    void pendingChangesTouchOnlyTheirRows()
    {
        Fixture f;
        f.fleet->addProfile();
        auto &second = *f.fleet->session(f.fleet->profiles().at(1).id);
        second.connectionStateChanged(BridgeConnectionDriver::State::connected());
        const auto command = request(QStringLiteral("item/commandExecution/requestApproval"), {}, 1);
        f.client().approvals().setPending({command});
        QCoreApplication::processEvents();

        ApprovalReviewModel model(*f.fleet);
        QSignalSpy allAnswered(&model, &ApprovalReviewModel::allAnswered);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.windowTitle(), QStringLiteral("Permission needed"));

        RowSignalSpy rows(model);
        const auto question = questions({});
        second.approvals().setPending({question});
        QTRY_COMPARE(model.rowCount(), 2);
        QCOMPARE(rows.counts(), QStringLiteral("inserted 1"));
        QCOMPARE(model.requestAt(0).request, question);
        QCOMPARE(model.windowTitle(), QStringLiteral("Answer Codex"));
        QCOMPARE(model.header(), QStringLiteral("Codex needs your answer"));

        // The first machine goes away: its request leaves, the question stays where it was.
        f.client().connectionStateChanged(BridgeConnectionDriver::State::disconnected());
        QTRY_COMPARE(model.rowCount(), 1);
        QCOMPARE(rows.counts(), QStringLiteral("inserted 1, removed 1"));
        QVERIFY(allAnswered.isEmpty());
        second.approvals().setPending({});
        QTRY_COMPARE(allAnswered.count(), 1);
        QCOMPARE(model.rowCount(), 0);
    }

    void aListEmptyAtFirstDoesNotClose()
    {
        Fixture f;
        ApprovalReviewModel model(*f.fleet);
        QSignalSpy allAnswered(&model, &ApprovalReviewModel::allAnswered);
        f.client().chats().setChats({});
        QCoreApplication::processEvents();
        model.refresh();
        QVERIFY(allAnswered.isEmpty());
        QCOMPARE(model.lead(), QStringLiteral("Review each request before allowing work to continue."));
    }

    void theChatTitleComesFromTheRequestsMachine()
    {
        Fixture f;
        f.client().chats().setChats({Chat{QStringLiteral("t1"), QStringLiteral("Release notes"), QStringLiteral("/w"),
                                          QStringLiteral("idle"), 0, std::nullopt}});
        f.client().approvals().setPending(
            {questions({}), request(QStringLiteral("item/fileChange/requestApproval"),
                                    {{QStringLiteral("threadId"), QStringLiteral("t9")}}, 3)});
        QCoreApplication::processEvents();
        ApprovalReviewModel model(*f.fleet);
        QCOMPARE(model.data(model.index(0), ApprovalReviewModel::ChatTitleRole).toString(),
                 QStringLiteral("Release notes"));
        QCOMPARE(model.data(model.index(1), ApprovalReviewModel::ChatTitleRole).toString(), QString());
    }
};

QUILLMAR_TEST(RequestCardTest)
#include "RequestCardTest.moc"
