#include "Core/JsonReader.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <random>

namespace {
bool readsWhole(const QByteArray &json)
{
    JsonReader reader(json);
    reader.skip();
    return reader.finish();
}

bool qtReads(const QByteArray &json)
{
    QJsonParseError error;
    QJsonDocument::fromJson(json, &error);
    return error.error == QJsonParseError::NoError;
}

QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}
} // namespace

// The pull reader takes exactly the JSON that QJsonDocument takes, but for a few loose forms that only Qt
// lets through; and it reads strings as Qt does.
class JsonReaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void acceptsWhatQtAccepts_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        // False where QJsonDocument is looser than the grammar and reads it anyway.
        QTest::addColumn<bool>("asQt");
        const auto row = [](const char *name, const QByteArray &json, bool valid, bool asQt = true) {
            QTest::newRow(name) << json << valid << asQt;
        };
        row("empty object", "{}", true);
        row("every kind of value", " {\"a\" : [1, -2.5e+3, 1E5, -0, true, false, null, \"x\", {}, []]} ", true);
        row("empty key", "{\"\":1}", true);
        row("byte order mark", "\xEF\xBB\xBF{}", true);
        row("deepest nesting", nested(1024), true);
        row("too deep", nested(1025), false);
        row("far too deep", nested(100000), false);
        row("nothing", "", false);
        row("white space only", "   ", false);
        row("comma before a brace", "{\"a\":1,}", false);
        row("comma before a bracket", "[1,]", false);
        row("leading comma", "[,1]", false);
        row("missing colon", "{\"a\" 1}", false);
        row("missing comma", "{\"a\":1 \"b\":2}", false);
        row("missing comma in a list", "[1 2]", false);
        row("number key", "{1:2}", false);
        row("wrong closer", "{\"a\":[}]}", false);
        row("unterminated string", "{\"a\":\"open", false);
        row("text after the value", "{} x", false);
        row("two values", "{}{}", false);
        row("extra closer", "{\"a\":1}}", false);
        row("a NUL after the value", QByteArray("{}\0", 3), false);
        row("leading zero", "{\"a\":01}", false);
        row("bare minus", "{\"a\":-}", false);
        row("plus sign", "{\"a\":+1}", false);
        row("hex number", "{\"a\":0x10}", false);
        row("smallest number above zero", "[4.9e-324, -0, 0e999999]", true);
        row("number too large", "[1e309]", false);
        row("number too small to tell from zero", "[2e-324]", false);
        row("a 400-digit whole number", "[" + QByteArray(400, '9') + "]", false);
        row("exponent without digits", "{\"a\":1e+}", false);
        row("fraction without digits", "{\"a\":1.}", false, false);
        row("fraction without a whole part", "{\"a\":.5}", false, false);
        row("cut literal", "{\"a\":tru}", false);
        row("capital literal", "{\"a\":True}", false);
        row("raw tab in a string", "{\"a\":\"x\ty\"}", false, false);
        row("unknown escape", "{\"a\":\"\\x\"}", false, false);
        row("short unicode escape", "{\"a\":\"\\u12\"}", false);
        row("lone surrogate escapes", "{\"a\":\"\\udc00\\ud800\"}", true);
        row("DEL in a string", "{\"a\":\"\x7f\"}", true);
        row("broken UTF-8", "{\"a\":\"\xc3\x28\"}", false);
        row("overlong UTF-8", "{\"a\":\"\xc0\xaf\"}", false);
        row("UTF-8 surrogate", "{\"a\":\"\xed\xa0\x80\"}", false);
        row("beyond U+10FFFF", "{\"a\":\"\xf4\x90\x80\x80\"}", false);
        row("noncharacter", "{\"a\":\"\xef\xbf\xbe\"}", true);
        row("UTF-8 cut at the end", "{\"a\":\"\xe2\x82", false);
    }

    void acceptsWhatQtAccepts()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        QFETCH(bool, asQt);
        QCOMPARE(readsWhole(json), valid);
        QCOMPARE(qtReads(json), asQt ? valid : !valid);
    }

    void readsStringsAsQtDoes_data()
    {
        QTest::addColumn<QByteArray>("literal");
        QTest::newRow("plain") << QByteArray("\"plain text\"");
        QTest::newRow("empty") << QByteArray("\"\"");
        QTest::newRow("UTF-8") << QByteArray("\"\xc3\xa9" "cole \xf0\x9f\x98\x80\"");
        QTest::newRow("short escapes") << QByteArray("\"\\n\\t\\\"\\\\\\/\\b\\f\\r\"");
        QTest::newRow("unicode escapes") << QByteArray("\"a\\u00e9\\u0041b\"");
        QTest::newRow("surrogate pair") << QByteArray("\"\\ud83d\\ude00\"");
        QTest::newRow("lone surrogate") << QByteArray("\"x\\ud800y\"");
        QTest::newRow("escapes between UTF-8") << QByteArray("\"\xc3\xa9\\n\xc3\xa9\"");
    }

    void readsStringsAsQtDoes()
    {
        QFETCH(QByteArray, literal);
        JsonReader reader(literal);
        const auto text = reader.readString();
        QVERIFY(reader.finish());
        QVERIFY(text);
        QCOMPARE(*text, QJsonDocument::fromJson("[" + literal + "]").array().at(0).toString());
    }

    void walksToTheWantedValues()
    {
        const QByteArray json =
            "{\"skip\": {\"deep\": [1, {\"x\": \"y\"}]}, \"t\\u0079pe\": \"found\", \"n\": 5, \"list\": [\"a\", 2, \"b\"]}";
        JsonReader reader(json);
        QByteArrayView key;
        QString type;
        QStringList texts;
        std::optional<QString> number = QStringLiteral("unread");
        QVERIFY(reader.enterObject());
        while (reader.nextMember(key)) {
            if (key == "type") {
                type = reader.readText();
            } else if (key == "n") {
                number = reader.readString();
            } else if (key == "list") {
                QVERIFY(reader.enterArray());
                while (reader.nextElement())
                    texts.append(reader.readText());
            } else {
                reader.skip();
            }
        }
        QVERIFY(reader.finish());
        QCOMPARE(type, QStringLiteral("found"));
        QCOMPARE(number, std::nullopt);
        QCOMPARE(texts, (QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")}));
    }

    // Thousands of small damages to a history page: the reader never takes one that Qt refuses. A fixed
    // seed keeps every run the same.
    void neverTakesWhatQtRefuses()
    {
        const QByteArray page = "{\"data\":[{\"id\":\"t1\",\"status\":\"completed\",\"items\":[{\"type\":\"userMessage\","
                                "\"id\":\"u\\u00e9\",\"content\":[{\"type\":\"text\",\"text\":\"hi \\\"x\\\" \\n\"}]},"
                                "{\"type\":\"agentMessage\",\"id\":\"a\",\"text\":\"ok \xc3\xa9\"}]}],"
                                "\"nextCursor\":null,\"n\":[-1.5e3,0,true,false,{}]}";
        const QByteArray pieces("{}[]\",:\\ -+.0123456789eEtrufalsn\x80\xc3\xa9\xff\x01");
        QVERIFY(readsWhole(page) && qtReads(page));
        std::mt19937 random(20261217);
        for (int round = 0; round < 20000; ++round) {
            auto text = page;
            for (int edit = 1 + int(random() % 3); edit > 0; --edit) {
                const auto at = qsizetype(random() % (text.size() + 1));
                const char piece = pieces.at(qsizetype(random() % pieces.size()));
                switch (random() % 3) {
                case 0:
                    if (at < text.size())
                        text[at] = piece;
                    break;
                case 1:
                    text.insert(at, piece);
                    break;
                default:
                    if (at < text.size())
                        text.remove(at, 1);
                }
            }
            // A damaged page can shrink to a bare scalar, which Qt takes only inside an array.
            const auto start = text.trimmed();
            if (start.isEmpty() || (start.front() != '{' && start.front() != '['))
                continue;
            if (readsWhole(text))
                QVERIFY2(qtReads(text), text.constData());
        }
    }

    // A failure stops every later step, so a walk over broken text ends without reading past it.
    void aFailureEndsTheWalk()
    {
        JsonReader reader("{\"a\": [1, 2 3, 4], \"b\": \"never\"}");
        QByteArrayView key;
        QStringList keys;
        QVERIFY(reader.enterObject());
        while (reader.nextMember(key)) {
            keys.append(QString::fromUtf8(key));
            reader.skip();
        }
        QCOMPARE(keys, QStringList{QStringLiteral("a")});
        QCOMPARE(reader.peek(), JsonReader::Kind::Invalid);
        QVERIFY(!reader.finish());
    }
};

QUILLMAR_TEST(JsonReaderTest)
#include "JsonReaderTest.moc"
