#include "Approvals/MCPElicitationModel.h"
#include "Core/QuillmarError.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <clocale>

namespace {
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// An elicitation request with these params.
ServerRequest elicitation(const QJsonObject &params, const QJsonObject &extra = {})
{
    QJsonObject object{{QStringLiteral("id"), 4},
                       {QStringLiteral("method"), QStringLiteral("mcpServer/elicitation/request")},
                       {QStringLiteral("approvalToken"), QStringLiteral("tok")},
                       {QStringLiteral("params"), params}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// A form request whose schema has these properties and required names.
ServerRequest form(const QJsonObject &properties, const QJsonArray &required = {})
{
    return elicitation(
        {{QStringLiteral("mode"), QStringLiteral("form")},
         {QStringLiteral("requestedSchema"), QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                                                         {QStringLiteral("properties"), properties},
                                                         {QStringLiteral("required"), required}}}});
}

QString titles(const QList<MCPChoice> &choices)
{
    QStringList parts;
    for (const auto &choice : choices)
        parts.append(QStringLiteral("%1:%2=%3").arg(choice.id).arg(choice.value, choice.title));
    return parts.join(QLatin1Char(' '));
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// What a form answers with for these typed entries: the content, or the failure sentence.
QString outcome(const ServerRequest &request, const MCPFormEntries &entries)
{
    MCPElicitationModel model(nullptr, request);
    model.setEntries(entries);
    try {
        return compact(model.answerContent());
    } catch (const QuillmarError &error) {
        return error.localizedDescription();
    }
}

// Tables and cases with JSON written out, kept outside the test class where moc does not read them.
void supportRows()
{
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<int>("display");

    const auto fields = parse(R"({"a":{"type":"string"}})");
    const auto valid = form(fields).object();
    QTest::newRow("form") << valid << true << int(MCPElicitationModel::Display::Form);
    auto marked = valid;
    marked.insert(QStringLiteral("compatibility"), parse(R"({"supported":false})"));
    QTest::newRow("marked unsupported, valid schema") << marked << false << 0;
    auto modeless = valid;
    auto params = modeless.value(u"params").toObject();
    params.remove(QStringLiteral("mode"));
    modeless.insert(QStringLiteral("params"), params);
    QTest::newRow("no mode is a form") << modeless << true << int(MCPElicitationModel::Display::Form);
    for (const auto *mode : {"openai/form", "openaiForm", "Form", "wizard"}) {
        auto other = valid;
        auto p = other.value(u"params").toObject();
        p.insert(QStringLiteral("mode"), QString::fromLatin1(mode));
        other.insert(QStringLiteral("params"), p);
        const bool ok = QByteArray(mode) == "openai/form" || QByteArray(mode) == "openaiForm";
        QTest::newRow(mode) << other << ok << (ok ? int(MCPElicitationModel::Display::Form) : 0);
    }
    auto supportedWizard = elicitation(parse(R"({"mode":"wizard"})"), parse(R"({"compatibility":{"supported":true}})"));
    QTest::newRow("supported true does not make a mode known") << supportedWizard.object() << false << 0;
    QTest::newRow("empty properties") << form({}).object() << true << int(MCPElicitationModel::Display::Form);
    QTest::newRow("no properties") << elicitation(parse(R"({"requestedSchema":{"type":"object"}})")).object() << false
                                   << 0;
    QTest::newRow("schema not an object type")
        << elicitation(parse(R"({"requestedSchema":{"type":"array","properties":{}}})")).object() << false << 0;
    QTest::newRow("property without type") << form(parse(R"({"a":{"title":"A"}})")).object() << false << 0;
    QTest::newRow("property of type object") << form(parse(R"({"a":{"type":"object"}})")).object() << false << 0;
    QTest::newRow("array without text choices")
        << form(parse(R"({"a":{"type":"array","items":{"enum":[1,2]}}})")).object() << false << 0;
    QTest::newRow("array with choices") << form(parse(R"({"a":{"type":"array","items":{"enum":["x"]}}})")).object()
                                        << true << int(MCPElicitationModel::Display::Form);

    const auto link = [](const char *url) {
        return elicitation(
                   {{QStringLiteral("mode"), QStringLiteral("url")}, {QStringLiteral("url"), QString::fromLatin1(url)}})
            .object();
    };
    const int linkDisplay = int(MCPElicitationModel::Display::Link);
    QTest::newRow("https to any host") << link("https://tools.example.com/step?x=1") << true << linkDisplay;
    QTest::newRow("http to localhost, any port") << link("http://localhost:8123/cb") << true << linkDisplay;
    QTest::newRow("http to 127.0.0.1") << link("http://127.0.0.1/cb") << true << linkDisplay;
    QTest::newRow("http to ::1") << link("http://[::1]:9000/") << true << linkDisplay;
    QTest::newRow("http to another host") << link("http://example.com/") << false << 0;
    QTest::newRow("with a user name") << link("https://me@example.com/") << false << 0;
    QTest::newRow("with a password") << link("https://me:pw@example.com/") << false << 0;
    QTest::newRow("no host") << link("https:///path") << false << 0;
    QTest::newRow("another scheme") << link("file:///etc/passwd") << false << 0;
    QTest::newRow("no url") << elicitation(parse(R"({"mode":"url"})")).object() << false << 0;
}

void checkTheLinkNamesItsHost()
{
    MCPElicitationModel model(nullptr, elicitation(parse(R"({"mode":"url","url":"https://tools.example.com/step"})")));
    QCOMPARE(model.linkPrompt(), QStringLiteral("Complete the step at tools.example.com, then confirm below."));
    QCOMPARE(model.openableLink(), QUrl(QStringLiteral("https://tools.example.com/step")));
    QVERIFY(model.linkNote().isEmpty());
}

void checkALoopbackLinkOfAnotherComputerIsNotOpened()
{
    MCPElicitationModel model(nullptr, elicitation(parse(R"({"mode":"url","url":"http://127.0.0.1:8000/"})")));
    QCOMPARE(model.display(), MCPElicitationModel::Display::Link);
    QVERIFY(!model.openableLink());
    QVERIFY(model.linkNote().contains(QStringLiteral("cannot be opened from here")));
}

void checkFieldsInCodePointOrder()
{
    const auto request = form(parse(R"({"b":{"type":"string"},"a":{"type":"string"},"C":{"type":"string"}})"),
                              {QStringLiteral("a"), QStringLiteral("missing")});
    const auto fields = MCPElicitationModel::formFields(request);
    QStringList ids;
    for (const auto &field : fields)
        ids.append(field.id + (field.required ? QStringLiteral("*") : QString()));
    QCOMPARE(ids, (QStringList{QStringLiteral("C"), QStringLiteral("a*"), QStringLiteral("b")}));
}

void choiceRows()
{
    QTest::addColumn<QJsonObject>("schema");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("kind");
    QTest::newRow("enum with fewer names")
        << parse(R"({"type":"string","enum":["r","g","b"],"enumNames":["Red","Green"]})") << "0:r=Red 1:g=Green 2:b=b"
        << int(MCPFieldKind::SingleChoice);
    QTest::newRow("oneOf skips entries without text const, keeping positions")
        << parse(R"({"type":"string","oneOf":[{"const":1,"title":"One"},{"const":"two","title":""},)"
                 R"({"const":"three","title":"Three"}]})")
        << "1:two=two 2:three=Three" << int(MCPFieldKind::SingleChoice);
    QTest::newRow("array items enum, names on the field")
        << parse(R"({"type":"array","items":{"enum":["x","y"]},"enumNames":["Ex","Why"]})") << "0:x=Ex 1:y=Why"
        << int(MCPFieldKind::MultipleChoice);
    QTest::newRow("array anyOf") << parse(R"({"type":"array","items":{"anyOf":[{"const":"p","title":"P"}]}})")
                                 << "0:p=P" << int(MCPFieldKind::MultipleChoice);
    QTest::newRow("numeric enum falls to oneOf")
        << parse(R"({"type":"integer","enum":[1,2]})") << "" << int(MCPFieldKind::Integer);
    QTest::newRow("oneOf with a non-object")
        << parse(R"({"type":"string","oneOf":["a",{"const":"b"}]})") << "" << int(MCPFieldKind::Text);
    QTest::newRow("boolean") << parse(R"({"type":"boolean","enum":["x"]})") << "0:x=x" << int(MCPFieldKind::YesNo);
    QTest::newRow("number") << parse(R"({"type":"number"})") << "" << int(MCPFieldKind::Number);
}

void defaultRows()
{
    QTest::addColumn<QJsonObject>("schema");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("choice");
    QTest::newRow("text") << parse(R"({"type":"string","default":"hi"})") << "hi" << -1;
    QTest::newRow("whole number") << parse(R"({"type":"integer","default":5})") << "5" << -1;
    QTest::newRow("fraction") << parse(R"({"type":"number","default":2.5})") << "2.5" << -1;
    QTest::newRow("true for a number") << parse(R"({"type":"number","default":true})") << "1" << -1;
    QTest::newRow("false for a text") << parse(R"({"type":"string","default":false})") << "0" << -1;
    QTest::newRow("number for a boolean") << parse(R"({"type":"boolean","default":0})") << "false" << -1;
    QTest::newRow("true for a boolean") << parse(R"({"type":"boolean","default":true})") << "true" << -1;
    QTest::newRow("null") << parse(R"({"type":"string","default":null})") << "" << -1;
    QTest::newRow("choice matches") << parse(R"({"type":"string","enum":["a","b"],"default":"b"})") << "b" << 1;
    QTest::newRow("choice not among") << parse(R"({"type":"string","enum":["a"],"default":"z"})") << "z" << -1;
}

void checkAMultipleChoiceDefaultKeepsKnownValues()
{
    const auto schema = parse(R"({"type":"array","items":{"enum":["x","y"]},"default":["y","nope"]})");
    QCOMPARE(MCPElicitationModel::defaultSelection(schema), QSet<int>{1});
    QCOMPARE(outcome(form({{QStringLiteral("m"), schema}}), {}), QStringLiteral(R"({"m":["y"]})"));
}

void contentRows()
{
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<MCPFormEntries>("entries");
    QTest::addColumn<QString>("expected");

    const auto typed = [](const QString &id, const QString &text) {
        MCPFormEntries entries;
        entries.values.insert(id, text);
        return entries;
    };
    const auto integer = form(parse(R"({"n":{"type":"integer","title":"Count"}})"), {QStringLiteral("n")}).object();
    const auto number = form(parse(R"({"x":{"type":"number"}})"), {QStringLiteral("x")}).object();
    const QString countMissing = QStringLiteral("Complete \u201cCount\u201d before continuing.");
    const QString xMissing = QStringLiteral("Complete \u201cx\u201d before continuing.");
    QTest::newRow("plus sign") << integer << typed("n", "+7") << R"({"n":7})";
    QTest::newRow("leading zeros") << integer << typed("n", "007") << R"({"n":7})";
    QTest::newRow("minus zero") << integer << typed("n", "-0") << R"({"n":0})";
    QTest::newRow("largest 64-bit") << integer << typed("n", "9223372036854775807") << R"({"n":9223372036854775807})";
    QTest::newRow("one past the largest") << integer << typed("n", "9223372036854775808") << countMissing;
    QTest::newRow("leading space") << integer << typed("n", " 7") << countMissing;
    QTest::newRow("decimal point") << integer << typed("n", "7.0") << countMissing;
    QTest::newRow("exponent") << integer << typed("n", "7e1") << countMissing;
    QTest::newRow("untouched required integer") << integer << MCPFormEntries() << countMissing;
    QTest::newRow("number 2.5") << number << typed("x", "2.5") << R"({"x":2.5})";
    QTest::newRow("number -0.5") << number << typed("x", "-0.5") << R"({"x":-0.5})";
    QTest::newRow("number 1e3") << number << typed("x", "1e3") << R"({"x":1000})";
    QTest::newRow("number hexadecimal") << number << typed("x", "0x10") << R"({"x":16})";
    QTest::newRow("number empty") << number << typed("x", "") << xMissing;
    QTest::newRow("number trailing space") << number << typed("x", "1 ") << xMissing;
    QTest::newRow("number inf") << number << typed("x", "inf") << xMissing;
    QTest::newRow("number nan") << number << typed("x", "nan") << xMissing;
    QTest::newRow("number too large") << number << typed("x", "1e999") << xMissing;
    QTest::newRow("number with a comma") << number << typed("x", "2,5") << xMissing;

    const auto optional = form(parse(R"({"i":{"type":"integer"},"t":{"type":"string"},)"
                                     R"("d":{"type":"string","default":""}})"))
                              .object();
    QTest::newRow("optional untouched left out, empty default sent") << optional << MCPFormEntries() << R"({"d":""})";
    auto cleared = typed("t", "");
    QTest::newRow("optional text typed then cleared") << optional << cleared << R"({"d":"","t":""})";
    cleared.values.insert(QStringLiteral("i"), QString());
    QTest::newRow("optional integer typed then cleared")
        << optional << cleared << QStringLiteral("Complete \u201ci\u201d before continuing.");

    const auto required = form(parse(R"({"t":{"type":"string"},"m":{"type":"array","items":{"enum":["a"]}}})"),
                               {QStringLiteral("t"), QStringLiteral("m")})
                              .object();
    QTest::newRow("required text and multiple untouched") << required << MCPFormEntries() << R"({"m":[],"t":""})";

    const auto yesNo =
        form(parse(R"({"y":{"type":"boolean","default":true},"z":{"type":"boolean","default":"maybe"}})")).object();
    QTest::newRow("a yes/no default that is no answer fails")
        << yesNo << MCPFormEntries() << QStringLiteral("Complete \u201cz\u201d before continuing.");
    QTest::newRow("a yes/no default of true") << yesNo << typed("z", "false") << R"({"y":true,"z":false})";

    const auto single = form(parse(R"({"s":{"type":"string","enum":["a","b"],"default":"b"},)"
                                   R"("u":{"type":"string","enum":["a"],"default":"zz"}})"))
                            .object();
    MCPFormEntries chosen;
    chosen.single.insert(QStringLiteral("u"), 0);
    QTest::newRow("single choice default, and a chosen one") << single << chosen << R"({"s":"b","u":"a"})";
    QTest::newRow("a text default outside the choices fails")
        << single << MCPFormEntries() << QStringLiteral("Complete \u201cu\u201d before continuing.");

    const auto two =
        form(parse(R"({"b":{"type":"integer"},"a":{"type":"integer"}})"), {QStringLiteral("a"), QStringLiteral("b")})
            .object();
    QTest::newRow("the first invalid field in key order is named")
        << two << MCPFormEntries() << QStringLiteral("Complete \u201ca\u201d before continuing.");
}

void checkNumbersAreReadInTheCLocale()
{
    const auto previous = QByteArray(std::setlocale(LC_NUMERIC, nullptr));
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        QSKIP("No German locale on this machine.");
    const auto request = form(parse(R"({"x":{"type":"number"}})"));
    MCPFormEntries entries;
    entries.values.insert(QStringLiteral("x"), QStringLiteral("2.5"));
    const auto result = outcome(request, entries);
    std::setlocale(LC_NUMERIC, previous.constData());
    QCOMPARE(result, QStringLiteral(R"({"x":2.5})"));
}
} // namespace

Q_DECLARE_METATYPE(MCPFormEntries)

// A connected tool's form: what it can show, what it shows first, and what it sends.
class ElicitationFormTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void support_data() { supportRows(); }
    void support()
    {
        QFETCH(QJsonObject, request);
        QFETCH(bool, supported);
        QFETCH(int, display);
        QCOMPARE(MCPElicitationModel::isSupported(request), supported);
        QCOMPARE(int(MCPElicitationModel(nullptr, request).display()), display);
    }

    void theLinkNamesItsHost() { checkTheLinkNamesItsHost(); }
    // Without this computer's own bridge behind it, a loopback link would open a page of this computer.
    void aLoopbackLinkOfAnotherComputerIsNotOpened() { checkALoopbackLinkOfAnotherComputerIsNotOpened(); }
    void fieldsInCodePointOrder() { checkFieldsInCodePointOrder(); }
    void choices_data() { choiceRows(); }
    void choices()
    {
        QFETCH(QJsonObject, schema);
        QFETCH(QString, expected);
        QFETCH(int, kind);
        QCOMPARE(titles(MCPElicitationModel::choices(schema)), expected);
        QCOMPARE(int(MCPElicitationModel::kind(schema)), kind);
    }

    void defaults_data() { defaultRows(); }
    void defaults()
    {
        QFETCH(QJsonObject, schema);
        QFETCH(QString, text);
        QFETCH(int, choice);
        QCOMPARE(MCPElicitationModel::defaultText(schema), text);
        QCOMPARE(MCPElicitationModel::defaultChoice(schema), choice);
    }

    void aMultipleChoiceDefaultKeepsKnownValues() { checkAMultipleChoiceDefaultKeepsKnownValues(); }
    void content_data() { contentRows(); }
    void content()
    {
        QFETCH(QJsonObject, request);
        QFETCH(MCPFormEntries, entries);
        QFETCH(QString, expected);
        QCOMPARE(outcome(request, entries), expected);
    }

    // Numbers are read the same way whatever the user's locale writes as a decimal separator.
    void numbersAreReadInTheCLocale() { checkNumbersAreReadInTheCLocale(); }
    void secretFieldsAreMaskedByTheirID_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("masked");
        QTest::newRow("token") << "apiToken" << true;
        QTest::newRow("password") << "PassWord" << true;
        QTest::newRow("secret") << "clientSECRET" << true;
        QTest::newRow("plain") << "name" << false;
    }

    void secretFieldsAreMaskedByTheirID()
    {
        QFETCH(QString, id);
        QFETCH(bool, masked);
        QCOMPARE(MCPElicitationModel::isMasked(id), masked);
    }
};

QUILLMAR_TEST(ElicitationFormTest)
#include "ElicitationFormTest.moc"
