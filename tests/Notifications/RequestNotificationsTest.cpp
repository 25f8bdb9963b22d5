#include "BridgeClient/BridgeURLRequest.h"
#include "BridgeClient/Keychain.h"
#include "BridgeClient/RelayRoute.h"
#include "Fleet/BridgeFleet.h"
#include "Notifications/ApprovalNotifications.h"
#include "Notifications/ReplyDrafts.h"
#include "Notifications/RequestNotifications.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

namespace {
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

QStringList describe(const QList<NotificationAction> &actions)
{
    QStringList described;
    for (const auto &action : actions) {
        auto line = action.identifier + QLatin1Char('|') + action.title;
        if (action.destructive)
            line += QStringLiteral("|destructive");
        if (action.textInput)
            line += QStringLiteral("|text ") + action.buttonTitle + QLatin1Char('/') + action.placeholder;
        described.append(line);
    }
    return described;
}

const char *closeIn(const char *phase)
{
    static QByteArray text;
    text = QByteArray(R"({"method":"bridge/desktopClose/requestApproval","params":{"phase":")") + phase + "\"}}";
    return text.constData();
}

void storeProfile(const QString &id, const QString &endpoint, const QString &token = QStringLiteral("secret"))
{
    UserDefaults::standard().setData(QStringLiteral("bridgeProfiles"),
                                     StoredProfiles::encode({BridgeProfile{id, QStringLiteral("Studio"), endpoint, 0}}));
    saveKeychainItem(token, id);
}

const QJsonObject identity = notificationRequestIdentity(
    ServerRequest(json(R"({"id":"1","method":"item/commandExecution/requestApproval","approvalToken":"a"})")));
} // namespace

// What a request's notice offers and says, what each action answers, and where an answer may go.
class RequestNotificationsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void actionsPerKind_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QStringList>("expected");
        const QString review = QStringLiteral("review|Review in Quillmar");
        QTest::newRow("command") << json(R"({"method":"item/commandExecution/requestApproval"})")
                                 << QStringList{review, "approve|Approve once", "decline|Don\u2019t allow|destructive"};
        QTest::newRow("file change") << json(R"({"method":"item/fileChange/requestApproval"})")
                                     << QStringList{review, "approve|Approve once",
                                                    "decline|Don\u2019t allow|destructive"};
        QTest::newRow("close") << json(closeIn("close"))
                               << QStringList{review, "close|Close idle app", "keep-open|Keep app open"};
        QTest::newRow("notice") << json(closeIn("notice")) << QStringList{review};
        QTest::newRow("quit popup")
            << json(R"({"method":"bridge/desktopClose/requestApproval","params":{"phase":"dialog",
                       "dialog":{"buttons":["Quit","Cancel"],"token":"t"}}})")
            << QStringList{review, "dialog:0|Press \u201CQuit\u201D", "dialog:1|Press \u201CCancel\u201D",
                           "keep-open|Leave popup alone"};
        QTest::newRow("three buttons")
            << json(R"({"method":"bridge/desktopClose/requestApproval","params":{"phase":"dialog",
                       "dialog":{"buttons":["A","B","C"]}}})")
            << QStringList{review};
        QTest::newRow("a popup that needs the computer")
            << json(R"({"method":"bridge/desktopClose/requestApproval","params":{"phase":"dialog",
                       "dialog":{"buttons":["Quit"],"requiresMac":true}}})")
            << QStringList{review};
        QTest::newRow("a button that is no text")
            << json(R"({"method":"bridge/desktopClose/requestApproval","params":{"phase":"dialog",
                       "dialog":{"buttons":["Quit",2]}}})")
            << QStringList{review};
        QTest::newRow("one question, three options")
            << json(R"({"method":"item/tool/requestUserInput","params":{"questions":[{"id":"q",
                       "options":[{"label":"Red"},{"label":"Green"},{"label":"Blue"}]}]}})")
            << QStringList{review, "reply|Reply|text Send/Your answer", "option:0|Red", "option:1|Green"};
        QTest::newRow("one question, no options")
            << json(R"({"method":"item/tool/requestUserInput","params":{"questions":[{"id":"q"}]}})")
            << QStringList{review, "reply|Reply|text Send/Your answer"};
        QTest::newRow("two questions")
            << json(R"({"method":"item/tool/requestUserInput","params":{"questions":[{"id":"a"},{"id":"b"}]}})")
            << QStringList{review};
        QTest::newRow("form") << json(R"({"method":"mcpServer/elicitation/request"})") << QStringList{review};
        QTest::newRow("nothing") << QJsonObject() << QStringList{review};
    }

    void actionsPerKind()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QStringList, expected);
        QCOMPARE(describe(ApprovalNotifications::requestActions(request)), expected);
    }

    void categoryIdentifiers()
    {
        const auto a = HostedRequest::identity(json(R"({"id":1,"params":{"threadId":"T","itemId":"i1"}})"),
                                               QStringLiteral("p"));
        const auto b = HostedRequest::identity(json(R"({"id":1,"params":{"threadId":"T","itemId":"i2"}})"),
                                               QStringLiteral("p"));
        const auto c = HostedRequest::identity(json(R"({"id":1,"params":{"threadId":"T","itemId":"i1"}})"),
                                               QStringLiteral("q"));
        const QRegularExpression form(QStringLiteral("^QUILLMAR_[0-9a-f]{24}$"));
        QVERIFY(form.match(ApprovalNotifications::categoryIdentifier(a)).hasMatch());
        QCOMPARE(ApprovalNotifications::categoryIdentifier(a), ApprovalNotifications::categoryIdentifier(a));
        QVERIFY(ApprovalNotifications::categoryIdentifier(a) != ApprovalNotifications::categoryIdentifier(b));
        QVERIFY(ApprovalNotifications::categoryIdentifier(a) != ApprovalNotifications::categoryIdentifier(c));
    }

    void bodies_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("expected");
        QTest::newRow("command") << json(R"({"method":"item/commandExecution/requestApproval"})")
                                 << "Codex is waiting on Studio. Open Quillmar to review and respond.";
        QTest::newRow("quit popup") << json(closeIn("dialog"))
                                    << "ChatGPT/Codex showed a quit popup on Studio. Review and confirm its exact button.";
        QTest::newRow("still open") << json(closeIn("notice"))
                                    << "ChatGPT/Codex remains open on Studio. Open Quillmar for details; your command "
                                       "stays queued.";
        QTest::newRow("close") << json(closeIn("close"))
                               << "The idle desktop app is holding a chat writer on Studio. Confirm closing it so your "
                                  "queued command can run.";
        QTest::newRow("form") << json(R"({"method":"mcpServer/elicitation/request"})")
                              << "Codex has a question on Studio. Open Quillmar to choose an option or type your answer.";
        QTest::newRow("two questions")
            << json(R"({"method":"item/tool/requestUserInput","params":{"questions":[{"id":"a"},{"id":"b"}]}})")
            << "Codex has a question on Studio. Open Quillmar to choose an option or type your answer.";
        QJsonObject long_{{QStringLiteral("method"), QStringLiteral("item/tool/requestUserInput")},
                          {QStringLiteral("params"),
                           QJsonObject{{QStringLiteral("questions"),
                                        QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("q")},
                                                               {QStringLiteral("question"), QString(700, u'x')}}}}}}};
        QTest::newRow("a long question") << long_ << QString(600, u'x') + QStringLiteral(" \u00B7 Studio");
    }

    void bodies()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QString, expected);
        QCOMPARE(ApprovalNotifications::noticeBody(request, QStringLiteral("Studio")), expected);
    }

    void actionResults_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // compact JSON, empty when it cannot answer
        const auto fileChange = json(R"({"method":"item/fileChange/requestApproval"})");
        const auto popup = json(R"({"method":"bridge/desktopClose/requestApproval","params":{"phase":"dialog",
                                   "dialog":{"buttons":["Quit","Cancel"],"token":"tk"}}})");
        const auto question = json(R"({"method":"item/tool/requestUserInput","params":{"questions":[{"id":"q",
                                      "options":[{"label":"Red"},{"label":"Green"}]}]}})");
        QTest::newRow("approve") << fileChange << "approve" << "" << R"({"decision":"accept"})";
        QTest::newRow("decline") << fileChange << "decline" << "" << R"({"decision":"decline"})";
        QTest::newRow("another action") << fileChange << "close" << "" << "";
        QTest::newRow("close in the dialog phase") << popup << "close" << "" << "";
        QTest::newRow("keep open in the dialog phase") << popup << "keep-open" << "" << R"({"decision":"keep-open"})";
        QTest::newRow("close") << json(closeIn("close")) << "close" << "" << R"({"decision":"close"})";
        QTest::newRow("second button") << popup << "dialog:1" << ""
                                       << R"({"buttonIndex":1,"decision":"dialog-button","dialogToken":"tk"})";
        QTest::newRow("button past the list") << popup << "dialog:2" << "" << "";
        QTest::newRow("no index") << popup << "dialog:" << "" << "";
        QTest::newRow("a popup that needs the computer")
            << json(R"({"method":"bridge/desktopClose/requestApproval","params":{"phase":"dialog",
                       "dialog":{"buttons":["Quit"],"token":"tk","requiresMac":true}}})")
            << "dialog:0" << "" << "";
        QTest::newRow("reply kept as typed") << question << "reply" << "  blue  "
                                             << R"({"answers":{"q":{"answers":["  blue  "]}}})";
        QTest::newRow("reply of spaces") << question << "reply" << "   " << "";
        QTest::newRow("second option") << question << "option:1" << ""
                                       << R"({"answers":{"q":{"answers":["Green"]}}})";
        QTest::newRow("option -1") << question << "option:-1" << "" << "";
        QTest::newRow("option past the list") << question << "option:2" << "" << "";
        QTest::newRow("form") << json(R"({"method":"mcpServer/elicitation/request"})") << "approve" << "" << "";
    }

    void actionResults()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QString, action);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const std::optional<QString> typed = action == u"reply" ? std::optional(text) : std::nullopt;
        try {
            const auto result = notificationActionResult(request, action, typed);
            QCOMPARE(QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)), expected);
        } catch (const QuillmarError &error) {
            QVERIFY2(expected.isEmpty(), qPrintable(error.localizedDescription()));
            QCOMPARE(error.localizedDescription(), QStringLiteral("Open Quillmar to review this request; it cannot be answered by "
                                                     "this notification action."));
        }
    }

    void endpointRule_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("usable");
        QTest::newRow("https") << "https://studio.tail.ts.net" << true;
        QTest::newRow("https with a slash and port") << "https://studio.tail.ts.net:8443/" << true;
        QTest::newRow("loopback") << "http://127.0.0.1:19876" << true;
        QTest::newRow("localhost") << "http://localhost:19876/" << true;
        QTest::newRow("plain http elsewhere") << "http://studio.tail.ts.net" << false;
        QTest::newRow("a path") << "https://studio.tail.ts.net/bridge" << false;
        QTest::newRow("a user") << "https://me@studio.tail.ts.net" << false;
        QTest::newRow("a query") << "https://studio.tail.ts.net?x=1" << false;
        QTest::newRow("a fragment") << "https://studio.tail.ts.net#x" << false;
        QTest::newRow("upper-case scheme") << "HTTPS://studio.tail.ts.net" << false;
        QTest::newRow("no host") << "https://" << false;
        QTest::newRow("relay") << "icloud://host" << false;
        QTest::newRow("nothing") << "" << false;
    }

    void endpointRule()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, usable);
        QCOMPARE(isUsableBridgeEndpoint(endpoint), usable);
    }

    // Each refusal comes before anything is sent (no bridge listens anywhere here).
    void answersRefusedBeforeSending_data()
    {
        QTest::addColumn<QJsonObject>("userInfo");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("message");
        const QJsonObject info{{QStringLiteral("host"), QStringLiteral("p")},
                               {QStringLiteral("requestIdentity"), identity}};
        auto origin = info;
        origin.insert(QStringLiteral("originBridgeID"), QStringLiteral("other"));
        auto unknown = info;
        unknown.insert(QStringLiteral("host"), QStringLiteral("gone"));
        QTest::newRow("no identity") << QJsonObject{{QStringLiteral("host"), QStringLiteral("p")}}
                                     << "https://a.ts.net" << "secret"
                                     << "This older notification needs to be reviewed in Quillmar.";
        QTest::newRow("an identity of numbers")
            << QJsonObject{{QStringLiteral("host"), QStringLiteral("p")},
                           {QStringLiteral("requestIdentity"), QJsonObject{{QStringLiteral("requestID"), 1}}}}
            << "https://a.ts.net" << "secret" << "This older notification needs to be reviewed in Quillmar.";
        QTest::newRow("another bridge") << origin << "https://a.ts.net" << "secret"
                                        << "This bridge identity changed. Open Quillmar to review the request.";
        QTest::newRow("unknown host") << unknown << "https://a.ts.net" << "secret"
                                      << "Reconnect this paired computer in Quillmar before responding.";
        QTest::newRow("no token") << info << "https://a.ts.net" << ""
                                  << "Reconnect this paired computer in Quillmar before responding.";
        QTest::newRow("plain http elsewhere") << info << "http://a.ts.net" << "secret"
                                              << "Reconnect this paired computer in Quillmar before responding.";
        QTest::newRow("a path") << info << "https://a.ts.net/x" << "secret"
                                << "Reconnect this paired computer in Quillmar before responding.";
        QTest::newRow("relay without consent") << info << "icloud://0f6c1e5e-1111-4222-8333-444455556666" << "secret"
                                               << "Enable relay server commands in Quillmar before responding.";
    }

    void answersRefusedBeforeSending()
    {
        QFETCH(QJsonObject, userInfo);
        QFETCH(QString, endpoint);
        QFETCH(QString, token);
        QFETCH(QString, message);
        UserDefaults::standard().setString(QStringLiteral("bridge-id-p"), QStringLiteral("mine"));
        storeProfile(QStringLiteral("p"), endpoint, token);
        QCOMPARE(failureOf(respondToNotificationAction(userInfo, QStringLiteral("approve"), std::nullopt)), message);
    }

    // The first profile without a stored profile list: its endpoint key, then the application-wide one.
    void thePairingProfileFallsBackToItsEndpointKeys()
    {
        saveKeychainItem(QStringLiteral("secret"), QStringLiteral("pairing"));
        const QJsonObject info{{QStringLiteral("host"), QStringLiteral("pairing")},
                               {QStringLiteral("requestIdentity"), identity}};
        const auto reconnect = QStringLiteral("Reconnect this paired computer in Quillmar before responding.");
        QCOMPARE(failureOf(respondToNotificationAction(info, QStringLiteral("approve"), std::nullopt)), reconnect);
        UserDefaults::standard().setString(QStringLiteral("endpoint"), QStringLiteral("http://a.ts.net"));
        QCOMPARE(failureOf(respondToNotificationAction(info, QStringLiteral("approve"), std::nullopt)), reconnect);
        UserDefaults::standard().setString(QStringLiteral("endpoint-pairing"),
                                           QStringLiteral("icloud://0f6c1e5e-1111-4222-8333-444455556666"));
        QCOMPARE(failureOf(respondToNotificationAction(info, QStringLiteral("approve"), std::nullopt)),
                 QStringLiteral("Enable relay server commands in Quillmar before responding."));
    }

    // A typed reply is kept before anything is sent, so that a failed answer keeps it.
    void aTypedReplyStaysAfterAFailure()
    {
        storeProfile(QStringLiteral("p"), QStringLiteral("icloud://0f6c1e5e-1111-4222-8333-444455556666"));
        const QJsonObject info{{QStringLiteral("host"), QStringLiteral("p")},
                               {QStringLiteral("requestIdentity"), identity}};
        QVERIFY(!failureOf(respondToNotificationAction(info, QStringLiteral("reply"), QStringLiteral("  "))).isEmpty());
        const auto drafts = UserDefaults::standard().dictionary(QStringLiteral("notification-reply-drafts"));
        QVERIFY(drafts);
        QCOMPARE(drafts->value(notificationReplyDraftKey(QStringLiteral("p"), identity)), QJsonValue(QStringLiteral("  ")));
    }
};

QUILLMAR_TEST(RequestNotificationsTest)
#include "RequestNotificationsTest.moc"
