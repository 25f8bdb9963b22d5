#include "Approvals/ApprovalSummary.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QTest>

namespace {
const QString command = QStringLiteral("item/commandExecution/requestApproval");
const QString files = QStringLiteral("item/fileChange/requestApproval");
const QString questions = QStringLiteral("item/tool/requestUserInput");
const QString elicitation = QStringLiteral("mcpServer/elicitation/request");
const QString desktop = QStringLiteral("bridge/desktopClose/requestApproval");
const QString permissions = QStringLiteral("item/permissions/requestApproval");

const QString commandFallback = QStringLiteral("Codex wants to run a command on your computer, but it did not provide "
                                               "a plain-language reason. Review Technical details before deciding.");
const QString filesFallback = QStringLiteral("Codex wants permission to change files on your computer. It did not "
                                             "provide a plain-language reason for these changes.");
const QString unsupportedTitle = QStringLiteral("Codex sent a request Quillmar cannot answer yet");
const QString needsResponseScope =
    QStringLiteral("This request needs your response, even when Always approve for this chat is enabled.");
const QString completeElsewhereScope =
    QStringLiteral("Quillmar cannot display this connected tool\u2019s request yet. Complete it in the Codex app on "
                   "the computer running this chat.");

QJsonObject request(const QString &method, const QJsonObject &params)
{
    return {{QStringLiteral("id"), 1}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
}

QJsonArray questionList(int count)
{
    QJsonArray list;
    for (int n = 1; n <= count; ++n)
        list.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("q%1").arg(n)},
                                {QStringLiteral("question"), QStringLiteral("Question number %1?").arg(n)}});
    return list;
}

QJsonArray folders(int count)
{
    QJsonArray list;
    for (int n = 1; n <= count; ++n)
        list.append(QStringLiteral("/home/ada/f%1").arg(n));
    return list;
}

// Text of exactly `count` user-perceived characters, each of two code units (a letter and a combining mark).
QString graphemes(int count)
{
    QString text;
    for (int n = 0; n < count; ++n)
        text += QStringLiteral("e\u0301");
    return text;
}
} // namespace

// The plain-language summary of every kind of request, over the cases where agent texts are let in or left out.
class ApprovalSummaryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plainText_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text"); // "none" when it is not usable
        QTest::newRow("trimmed") << QJsonValue(QStringLiteral(" \n Check the build.\t\n")) << "Check the build.";
        QTest::newRow("1200 characters") << QJsonValue(QString(1200, u'a')) << QString(1200, u'a');
        QTest::newRow("1201 characters") << QJsonValue(QString(1201, u'a')) << "none";
        QTest::newRow("1200 graphemes of two units") << QJsonValue(graphemes(1200)) << graphemes(1200);
        QTest::newRow("1201 graphemes of two units") << QJsonValue(graphemes(1201)) << "none";
        QTest::newRow("1200 after trimming") << QJsonValue("  " + QString(1200, u'a') + "  ") << QString(1200, u'a');
        QTest::newRow("inner line feed") << QJsonValue(QStringLiteral("one\ntwo")) << "none";
        QTest::newRow("carriage return") << QJsonValue(QStringLiteral("one\rtwo")) << "none";
        QTest::newRow("backtick") << QJsonValue(QStringLiteral("run `ls`")) << "none";
        QTest::newRow("command substitution") << QJsonValue(QStringLiteral("see $(id)")) << "none";
        QTest::newRow("a lone dollar") << QJsonValue(QStringLiteral("costs $5")) << "costs $5";
        QTest::newRow("shebang") << QJsonValue(QStringLiteral("#!/bin/sh is used")) << "none";
        QTest::newRow("shebang after spaces") << QJsonValue(QStringLiteral("  #!/bin/sh")) << "none";
        QTest::newRow("hash elsewhere") << QJsonValue(QStringLiteral("issue #!/1")) << "issue #!/1";
        QTest::newRow("joined clauses") << QJsonValue(QStringLiteral("Build it; then test")) << "none";
        QTest::newRow("semicolon without space") << QJsonValue(QStringLiteral("a;b")) << "a;b";
        QTest::newRow("and-and") << QJsonValue(QStringLiteral("make && make test")) << "none";
        QTest::newRow("only spaces") << QJsonValue(QStringLiteral(" \n ")) << "none";
        QTest::newRow("a number") << QJsonValue(12) << "none";
        QTest::newRow("null") << QJsonValue() << "none";
    }

    void plainText()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        QCOMPARE(ApprovalSummary::plainText(value).value_or(QStringLiteral("none")), text);
    }

    void summaries_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("explanation");
        QTest::addColumn<QString>("purpose"); // "none" when absent
        QTest::addColumn<QStringList>("details");
        QTest::addColumn<QString>("preview");

        QTest::newRow("a reason holding the command gives way to the message")
            << request(command, {{QStringLiteral("command"), QStringLiteral("rm -rf build")},
                                 {QStringLiteral("reason"), QStringLiteral("I will run rm -rf build now")},
                                 {QStringLiteral("message"), QStringLiteral("Clean the build folder.")}})
            << "Allow a command on your computer?" << "Clean the build folder." << "none" << QStringList()
            << "Clean the build folder.";
        QTest::newRow("joined clauses are left out")
            << request(command, {{QStringLiteral("reason"), QStringLiteral("Build it; then run the tests")}})
            << "Allow a command on your computer?" << commandFallback << "none" << QStringList() << commandFallback;
        QTest::newRow("1200 graphemes pass")
            << request(command, {{QStringLiteral("reason"), graphemes(1200)}}) << "Allow a command on your computer?"
            << graphemes(1200) << "none" << QStringList() << graphemes(1200);
        QTest::newRow("1201 graphemes fail")
            << request(command, {{QStringLiteral("reason"), graphemes(1201)}}) << "Allow a command on your computer?"
            << commandFallback << "none" << QStringList() << commandFallback;
        QTest::newRow("a shebang reason fails")
            << request(command, {{QStringLiteral("reason"), QStringLiteral("#!/bin/sh starts it")}})
            << "Allow a command on your computer?" << commandFallback << "none" << QStringList() << commandFallback;
        QTest::newRow("a passing file reason is the explanation, not the purpose")
            << request(files, {{QStringLiteral("reason"), QStringLiteral("  Fix the typo.\n")}}) << "Allow file changes?"
            << "Fix the typo." << "none" << QStringList() << "Fix the typo.";
        QTest::newRow("a failing reason gives way to the description")
            << request(files, {{QStringLiteral("reason"), QStringLiteral("one\ntwo")},
                               {QStringLiteral("description"), QStringLiteral("Update the notes.")}})
            << "Allow file changes?" << "Update the notes." << "none" << QStringList() << "Update the notes.";
        QTest::newRow("no parameters at all") << request(files, {}) << "Allow file changes?" << filesFallback << "none"
                                              << QStringList() << filesFallback;
        QTest::newRow("a question's reason is its purpose")
            << request(questions, {{QStringLiteral("reason"), QStringLiteral("I need the target.")},
                                   {QStringLiteral("questions"), questionList(2)}})
            << "Codex needs your answer" << "Answer the question below so work can continue."
            << "I need the target." << QStringList() << "Question number 1?";
        QTest::newRow("an elicitation's message explains, its reason is the purpose")
            << request(elicitation, {{QStringLiteral("message"), QStringLiteral("Pick a host.")},
                                     {QStringLiteral("reason"), QStringLiteral("The tool needs a host.")},
                                     {QStringLiteral("serverName"), QStringLiteral("jump-cli")}})
            << "Codex needs your response" << "Pick a host." << "The tool needs a host."
            << QStringList{QStringLiteral("Connected service: jump-cli")} << "Pick a host.";
        QTest::newRow("chat navigation")
            << request(QStringLiteral("item/tool/call"),
                       {{QStringLiteral("namespace"), QStringLiteral("codex_app")},
                        {QStringLiteral("tool"), QStringLiteral("navigate_to_codex_page")},
                        {QStringLiteral("arguments"),
                         QJsonObject{{QStringLiteral("threadId"), QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")}}},
                        {QStringLiteral("reason"), QStringLiteral("The fix lives there.")}})
            << "Open another chat?"
            << "Codex wants you to open another saved chat. This only changes which chat you are viewing."
            << "The fix lives there." << QStringList()
            << "Codex wants you to open another saved chat. This only changes which chat you are viewing.";
        QTest::newRow("a malformed navigation reads as unsupported")
            << request(QStringLiteral("item/tool/call"),
                       {{QStringLiteral("namespace"), QStringLiteral("codex_app")},
                        {QStringLiteral("tool"), QStringLiteral("navigate_to_codex_page")},
                        {QStringLiteral("arguments"), QJsonObject{{QStringLiteral("threadId"), QStringLiteral("x")}}}})
            << unsupportedTitle
            << "Codex did not include a plain-language explanation that Quillmar can display. Open this chat in the "
               "Codex app on its hosting computer to see what is needed."
            << "none" << QStringList()
            << "Codex did not include a plain-language explanation that Quillmar can display. Open this chat in the "
               "Codex app on its hosting computer to see what is needed.";
        QTest::newRow("closing the idle application with no reason")
            << request(desktop, {{QStringLiteral("phase"), QStringLiteral("close")}}) << "Close idle ChatGPT/Codex?"
            << "" << "none" << QStringList() << "";
        QTest::newRow("a popup's reason is shown unfiltered, never as purpose")
            << request(desktop, {{QStringLiteral("phase"), QStringLiteral("dialog")},
                                 {QStringLiteral("reason"), QStringLiteral(" Save changes; quit? ")}})
            << "Confirm ChatGPT/Codex popup" << "Save changes; quit?" << "none" << QStringList()
            << "Save changes; quit?";
        QTest::newRow("the same app twice is one line, two apps two lines")
            << request(permissions, {{QStringLiteral("applicationName"), QStringLiteral("Jump Desktop")},
                                     {QStringLiteral("appName"), QStringLiteral("Jump Desktop")},
                                     {QStringLiteral("toolName"), QStringLiteral("viewer")},
                                     {QStringLiteral("cwd"), QStringLiteral("/home/ada/work")},
                                     {QStringLiteral("grantRoot"), QStringLiteral("/home/ada")}})
            << "Codex is asking for additional access"
            << "Codex wants additional permissions for this task. The requested access is listed below when provided."
            << "none"
            << QStringList{QStringLiteral("App: Jump Desktop"), QStringLiteral("Tool: viewer"),
                           QStringLiteral("Working folder: /home/ada/work"), QStringLiteral("Requested folder: /home/ada")}
            << "Codex wants additional permissions for this task. The requested access is listed below when provided.";
        QTest::newRow("network and six read folders, five write folders")
            << request(permissions,
                       {{QStringLiteral("appName"), QStringLiteral("One")},
                        {QStringLiteral("applicationName"), QStringLiteral("Two")},
                        {QStringLiteral("permissions"), QStringLiteral("not an object")},
                        {QStringLiteral("additionalPermissions"),
                         QJsonObject{{QStringLiteral("network"), QJsonObject{{QStringLiteral("enabled"), true}}},
                                     {QStringLiteral("fileSystem"),
                                      QJsonObject{{QStringLiteral("read"), folders(6)},
                                                  {QStringLiteral("write"), folders(5)}}}}}})
            << "Codex is asking for additional access"
            << "Codex wants additional permissions for this task. The requested access is listed below when provided."
            << "none"
            << QStringList{QStringLiteral("App: Two"), QStringLiteral("App: One"),
                           QStringLiteral("Requested access: network connections"),
                           QStringLiteral("Read files in: /home/ada/f1, /home/ada/f2, /home/ada/f3, /home/ada/f4, "
                                          "/home/ada/f5 (and more folders)"),
                           QStringLiteral("Change files in: /home/ada/f1, /home/ada/f2, /home/ada/f3, /home/ada/f4, "
                                          "/home/ada/f5")}
            << "Codex wants additional permissions for this task. The requested access is listed below when provided.";
        QTest::newRow("folders that all fail, or are not all text, give no line")
            << request(permissions,
                       {{QStringLiteral("permissions"),
                         QJsonObject{{QStringLiteral("network"), QJsonObject{{QStringLiteral("enabled"), QStringLiteral("true")}}},
                                     {QStringLiteral("fileSystem"),
                                      QJsonObject{{QStringLiteral("read"), QJsonArray{QStringLiteral("a; b"), QStringLiteral("`x`")}},
                                                  {QStringLiteral("write"), QJsonArray{QStringLiteral("/ok"), 3}}}}}}})
            << "Codex is asking for additional access"
            << "Codex wants additional permissions for this task. The requested access is listed below when provided."
            << "none" << QStringList()
            << "Codex wants additional permissions for this task. The requested access is listed below when provided.";
        QTest::newRow("a command with four questions lists three")
            << request(command, {{QStringLiteral("questions"), questionList(4)}}) << "Allow a command on your computer?"
            << commandFallback << "none"
            << QStringList{QStringLiteral("Question: Question number 1?"), QStringLiteral("Question: Question number 2?"),
                           QStringLiteral("Question: Question number 3?")}
            << commandFallback;
    }

    void summaries()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QString, title);
        QFETCH(QString, explanation);
        QFETCH(QString, purpose);
        QFETCH(QStringList, details);
        QFETCH(QString, preview);
        const ApprovalSummary summary{ServerRequest(request)};
        QCOMPARE(summary.title, title);
        QCOMPARE(summary.explanation, explanation);
        QCOMPARE(summary.purpose.value_or(QStringLiteral("none")), purpose);
        QCOMPARE(summary.details, details);
        QCOMPARE(summary.preview, preview);
    }

    void scopes_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("scope");
        const auto withCompatibility = [](const QJsonValue &supported) {
            auto object = request(elicitation, {});
            if (!supported.isUndefined())
                object.insert(QStringLiteral("compatibility"), QJsonObject{{QStringLiteral("supported"), supported}});
            return object;
        };
        QTest::newRow("elicitation not supported") << withCompatibility(false) << completeElsewhereScope;
        QTest::newRow("elicitation supported") << withCompatibility(true) << needsResponseScope;
        QTest::newRow("elicitation, supported as text") << withCompatibility(QStringLiteral("false"))
                                                        << needsResponseScope;
        QTest::newRow("elicitation, no compatibility") << withCompatibility(QJsonValue::Undefined) << needsResponseScope;
        QTest::newRow("notice") << request(desktop, {{QStringLiteral("phase"), QStringLiteral("notice")}})
                                << "Your command stays queued until the desktop writer is released. No force quit is "
                                   "used.";
        QTest::newRow("codex_app's other tool")
            << request(QStringLiteral("item/tool/call"), {{QStringLiteral("namespace"), QStringLiteral("codex_app")},
                                                          {QStringLiteral("tool"), QStringLiteral("other")}})
            << "This request is unsupported in Quillmar. It does not mean your task is impossible. Respond in the Codex "
               "client running the task; technical details are available below.";
        QTest::newRow("permissions") << request(permissions, {})
                                     << "Quillmar cannot answer this permission request yet. Respond in the Codex app "
                                        "on the computer running this chat.";
    }

    void scopes()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QString, scope);
        QCOMPARE(ApprovalSummary(ServerRequest(request)).scope, scope);
    }
};

QUILLMAR_TEST(ApprovalSummaryTest)
#include "ApprovalSummaryTest.moc"
