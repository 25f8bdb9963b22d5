#include "Approvals/ServerRequest.h"

#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

Q_DECLARE_METATYPE(AnswerChoice)
Q_DECLARE_METATYPE(AnswerInput)

namespace {
const QString navigationThread = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

QJsonObject request(const QString &method, const QJsonObject &params = {})
{
    return {{QStringLiteral("id"), 3},
            {QStringLiteral("method"), method},
            {QStringLiteral("approvalToken"), QStringLiteral("tok")},
            {QStringLiteral("params"), params}};
}

QJsonObject navigation(const QJsonObject &arguments, const QString &tool = QStringLiteral("navigate_to_codex_page"))
{
    return request(QStringLiteral("item/tool/call"), {{QStringLiteral("namespace"), QStringLiteral("codex_app")},
                                                      {QStringLiteral("tool"), tool},
                                                      {QStringLiteral("arguments"), arguments}});
}

QJsonObject desktop(const QString &phase, const QJsonObject &dialog = {})
{
    QJsonObject params{{QStringLiteral("phase"), phase}};
    if (!dialog.isEmpty())
        params.insert(QStringLiteral("dialog"), dialog);
    return request(QStringLiteral("bridge/desktopClose/requestApproval"), params);
}

const QJsonObject popup{{QStringLiteral("title"), QStringLiteral("Quit?")},
                        {QStringLiteral("buttons"), QJsonArray{QStringLiteral("Cancel"), QStringLiteral("Quit")}},
                        {QStringLiteral("token"), QStringLiteral("dlg-1")}};

QString compact(const std::optional<QJsonObject> &result)
{
    return result ? QString::fromUtf8(QJsonDocument(*result).toJson(QJsonDocument::Compact)) : QStringLiteral("none");
}

AnswerInput withButton(qsizetype index)
{
    AnswerInput input;
    input.buttonIndex = index;
    return input;
}
} // namespace

// What the bridge is sent for each choice on each kind of request, and which requests are which.
class ServerRequestTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resultsPerMethodAndChoice_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<AnswerChoice>("choice");
        QTest::addColumn<AnswerInput>("input");
        QTest::addColumn<QString>("result");

        const auto command = request(QStringLiteral("item/commandExecution/requestApproval"));
        const auto files = request(QStringLiteral("item/fileChange/requestApproval"));
        QTest::newRow("command, approve once")
            << command << AnswerChoice::Accept << AnswerInput() << R"({"decision":"accept"})";
        QTest::newRow("command, do not allow")
            << command << AnswerChoice::Decline << AnswerInput() << R"({"decision":"decline"})";
        QTest::newRow("files, approve once")
            << files << AnswerChoice::Accept << AnswerInput() << R"({"decision":"accept"})";
        QTest::newRow("files, do not allow")
            << files << AnswerChoice::Decline << AnswerInput() << R"({"decision":"decline"})";
        QTest::newRow("command, close is no choice") << command << AnswerChoice::Close << AnswerInput() << "none";

        const auto questions = request(QStringLiteral("item/tool/requestUserInput"));
        AnswerInput two;
        two.answers = {{QStringLiteral("q1"), QStringLiteral(" typed ")},
                       {QStringLiteral("q2"), QStringLiteral("Yes")}};
        QTest::newRow("two questions, one list of one text each")
            << questions << AnswerChoice::Answer << two
            << R"({"answers":{"q1":{"answers":[" typed "]},"q2":{"answers":["Yes"]}}})";
        const auto asking = request(
            QStringLiteral("item/tool/requestUserInput"),
            {{QStringLiteral("questions"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("q1")}}}}});
        QTest::newRow("questions without answers") << asking << AnswerChoice::Answer << AnswerInput() << "none";
        QTest::newRow("no questions, no answers")
            << questions << AnswerChoice::Answer << AnswerInput() << R"({"answers":{}})";
        QTest::newRow("questions cannot be approved") << questions << AnswerChoice::Accept << AnswerInput() << "none";

        QTest::newRow("close phase, close")
            << desktop(QStringLiteral("close")) << AnswerChoice::Close << AnswerInput() << R"({"decision":"close"})";
        QTest::newRow("close phase, keep open") << desktop(QStringLiteral("close")) << AnswerChoice::KeepOpen
                                                << AnswerInput() << R"({"decision":"keep-open"})";
        QTest::newRow("notice phase offers no close")
            << desktop(QStringLiteral("notice")) << AnswerChoice::Close << AnswerInput() << "none";
        QTest::newRow("notice phase, keep open") << desktop(QStringLiteral("notice")) << AnswerChoice::KeepOpen
                                                 << AnswerInput() << R"({"decision":"keep-open"})";
        QTest::newRow("popup, second button")
            << desktop(QStringLiteral("dialog"), popup) << AnswerChoice::PressButton << withButton(1)
            << R"({"buttonIndex":1,"decision":"dialog-button","dialogToken":"dlg-1"})";
        auto untokened = popup;
        untokened.remove(QStringLiteral("token"));
        QTest::newRow("popup without a token")
            << desktop(QStringLiteral("dialog"), untokened) << AnswerChoice::PressButton << withButton(0)
            << R"({"buttonIndex":0,"decision":"dialog-button","dialogToken":""})";
        QTest::newRow("a button the popup lacks")
            << desktop(QStringLiteral("dialog"), popup) << AnswerChoice::PressButton << withButton(2) << "none";
        QTest::newRow("a button outside the dialog phase")
            << desktop(QStringLiteral("close"), popup) << AnswerChoice::PressButton << withButton(0) << "none";

        const auto chat = navigation({{QStringLiteral("threadId"), navigationThread}});
        QTest::newRow("navigation, opened")
            << chat << AnswerChoice::OpenedChat << AnswerInput() << R"({"action":"opened"})";
        QTest::newRow("navigation, stay")
            << chat << AnswerChoice::Decline << AnswerInput() << R"({"action":"decline"})";

        const auto form = request(QStringLiteral("mcpServer/elicitation/request"));
        AnswerInput values;
        values.content = QJsonObject{{QStringLiteral("name"), QStringLiteral("Ada")}};
        QTest::newRow("form, accept with its values")
            << form << AnswerChoice::Accept << values << R"({"action":"accept","content":{"name":"Ada"}})";
        QTest::newRow("link, accept") << form << AnswerChoice::Accept << AnswerInput()
                                      << R"({"action":"accept","content":null})";
        QTest::newRow("form, decline") << form << AnswerChoice::Decline << values
                                       << R"({"action":"decline","content":null})";
        QTest::newRow("form, cancel") << form << AnswerChoice::Cancel << AnswerInput()
                                      << R"({"action":"cancel","content":null})";

        const auto permissions = request(QStringLiteral("item/permissions/requestApproval"));
        QTest::newRow("permissions, declined as unsupported")
            << permissions << AnswerChoice::Decline << AnswerInput() << "{}";
        QTest::newRow("permissions cannot be approved")
            << permissions << AnswerChoice::Accept << AnswerInput() << "none";
        QTest::newRow("navigation with a second argument is unsupported")
            << navigation({{QStringLiteral("threadId"), navigationThread}, {QStringLiteral("x"), 1}})
            << AnswerChoice::Decline << AnswerInput() << "{}";
        QTest::newRow("a request without a method") << QJsonObject{} << AnswerChoice::Decline << AnswerInput() << "{}";
    }

    void resultsPerMethodAndChoice()
    {
        QFETCH(QJsonObject, request);
        QFETCH(AnswerChoice, choice);
        QFETCH(AnswerInput, input);
        QFETCH(QString, result);
        QCOMPARE(compact(answerResult(ServerRequest(request), choice, input)), result);
    }

    void chatNavigationHasOneShape_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("target");
        QTest::newRow("the shape") << navigation({{QStringLiteral("threadId"), navigationThread}}) << navigationThread;
        QTest::newRow("upper case UUID") << navigation({{QStringLiteral("threadId"), navigationThread.toUpper()}})
                                         << navigationThread.toUpper();
        QTest::newRow("braced UUID") << navigation({{QStringLiteral("threadId"), "{" + navigationThread + "}"}})
                                     << QString();
        QTest::newRow("not a UUID") << navigation({{QStringLiteral("threadId"), QStringLiteral("thread-1")}})
                                    << QString();
        QTest::newRow("a second key") << navigation({{QStringLiteral("threadId"), navigationThread},
                                                     {QStringLiteral("page"), QStringLiteral("x")}})
                                      << QString();
        QTest::newRow("another tool") << navigation({{QStringLiteral("threadId"), navigationThread}},
                                                    QStringLiteral("open_page"))
                                      << QString();
        auto other = navigation({{QStringLiteral("threadId"), navigationThread}});
        other[QStringLiteral("method")] = QStringLiteral("item/tool/other");
        QTest::newRow("another method") << other << QString();
    }

    void chatNavigationHasOneShape()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QString, target);
        const ServerRequest serverRequest(request);
        QCOMPARE(chatNavigationTarget(serverRequest).value_or(QString()), target);
        QCOMPARE(requestKind(serverRequest) == RequestKind::ChatNavigation, !target.isEmpty());
    }

    void theReplyBodyKeepsTheRequestsValues()
    {
        const QJsonObject result{{QStringLiteral("decision"), QStringLiteral("accept")}};
        auto numbered = request(QStringLiteral("item/commandExecution/requestApproval"));
        numbered[QStringLiteral("id")] = 5;
        QCOMPARE(replyBody(numbered, result), (QJsonObject{{QStringLiteral("id"), 5},
                                                           {QStringLiteral("approvalToken"), QStringLiteral("tok")},
                                                           {QStringLiteral("result"), result}}));
        QVERIFY(replyBody(numbered, result).value(u"id").isDouble());
        const QJsonObject bare{{QStringLiteral("method"), QStringLiteral("item/commandExecution/requestApproval")}};
        QCOMPARE(replyBody(bare, result), (QJsonObject{{QStringLiteral("id"), QString()},
                                                       {QStringLiteral("approvalToken"), QString()},
                                                       {QStringLiteral("result"), result}}));
    }

    // Only the same JSON value settles an entry: 5 and "5" are two requests.
    void anAnswerSettlesEntriesOfTheSameID_data()
    {
        QTest::addColumn<QJsonObject>("answered");
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<bool>("settled");
        const auto with = [](const QJsonValue &id, const QString &method = QStringLiteral("m")) {
            QJsonObject object{{QStringLiteral("method"), method}};
            if (!id.isUndefined())
                object.insert(QStringLiteral("id"), id);
            return object;
        };
        QTest::newRow("5 and 5") << with(5) << with(5, QStringLiteral("other")) << true;
        QTest::newRow("5 and \"5\"") << with(5) << with(QStringLiteral("5")) << false;
        QTest::newRow("\"5\" and 5") << with(QStringLiteral("5")) << with(5) << false;
        QTest::newRow("\"a\" and \"a\"") << with(QStringLiteral("a")) << with(QStringLiteral("a")) << true;
        QTest::newRow("\"\" and no id") << with(QString()) << with(QJsonValue::Undefined) << false;
        QTest::newRow("no id and \"\"") << with(QJsonValue::Undefined) << with(QString()) << false;
        QTest::newRow("no id and itself") << with(QJsonValue::Undefined) << with(QJsonValue::Undefined) << true;
        QTest::newRow("no id and another without")
            << with(QJsonValue::Undefined) << with(QJsonValue::Undefined, QStringLiteral("other")) << false;
    }

    void anAnswerSettlesEntriesOfTheSameID()
    {
        QFETCH(QJsonObject, answered);
        QFETCH(QJsonObject, entry);
        QFETCH(bool, settled);
        QCOMPARE(ServerRequest(entry).settledBy(answered), settled);
    }
};

QUILLMAR_TEST(ServerRequestTest)
#include "ServerRequestTest.moc"
