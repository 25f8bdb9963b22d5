#include "Core/Json.h"
#include "TestRegistry.h"

#include <QJsonDocument>
#include <QTest>

class JsonTest : public QObject
{
    Q_OBJECT

    static QJsonObject parse(const char *json) { return QJsonDocument::fromJson(json).object(); }

private Q_SLOTS:
    void integers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("whole number") << QByteArray(R"({"v": 42})") << true << qint64(42);
        QTest::newRow("negative") << QByteArray(R"({"v": -7})") << true << qint64(-7);
        QTest::newRow("integral double") << QByteArray(R"({"v": 3.0})") << true << qint64(3);
        QTest::newRow("fraction") << QByteArray(R"({"v": 3.5})") << false << qint64(0);
        QTest::newRow("largest") << QByteArray(R"({"v": 9223372036854775807})") << true
                                 << std::numeric_limits<qint64>::max();
        QTest::newRow("too large") << QByteArray(R"({"v": 1e30})") << false << qint64(0);
        QTest::newRow("string") << QByteArray(R"({"v": "42"})") << false << qint64(0);
        QTest::newRow("boolean") << QByteArray(R"({"v": true})") << false << qint64(0);
        QTest::newRow("null") << QByteArray(R"({"v": null})") << false << qint64(0);
        QTest::newRow("missing") << QByteArray(R"({})") << false << qint64(0);
    }

    void integers()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, present);
        QFETCH(qint64, expected);
        const auto value = jsonInteger(QJsonDocument::fromJson(json).object(), u"v");
        QCOMPARE(value.has_value(), present);
        if (present)
            QCOMPARE(*value, expected);
    }

    void readersOfOtherTypes_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("string");
        QTest::addColumn<bool>("object");
        QTest::addColumn<int>("objects");
        QTest::addColumn<bool>("boolean");
        QTest::newRow("string") << QByteArray(R"({"v": "text"})") << true << false << 0 << false;
        QTest::newRow("empty string") << QByteArray(R"({"v": ""})") << true << false << 0 << false;
        QTest::newRow("object") << QByteArray(R"({"v": {"a": 1}})") << false << true << 0 << false;
        QTest::newRow("list of objects") << QByteArray(R"({"v": [{}, {"a": 1}]})") << false << false << 2 << false;
        QTest::newRow("mixed list reads as empty") << QByteArray(R"({"v": [{}, 1]})") << false << false << 0 << false;
        QTest::newRow("true") << QByteArray(R"({"v": true})") << false << false << 0 << true;
        QTest::newRow("number is not a Boolean") << QByteArray(R"({"v": 1})") << false << false << 0 << false;
        QTest::newRow("missing") << QByteArray(R"({})") << false << false << 0 << false;
    }

    void readersOfOtherTypes()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, string);
        QFETCH(bool, object);
        QFETCH(int, objects);
        QFETCH(bool, boolean);
        const auto value = QJsonDocument::fromJson(json).object();
        QCOMPARE(jsonString(value, u"v").has_value(), string);
        QCOMPARE(jsonObject(value, u"v").has_value(), object);
        QCOMPARE(jsonObjects(value, u"v").size(), objects);
        QCOMPARE(jsonBool(value, u"v").has_value(), boolean);
    }

    void repliesThatAreNotObjectsReadAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("isObject");
        QTest::newRow("object") << QByteArray(R"({"a": 1})") << true;
        QTest::newRow("empty body") << QByteArray() << false;
        QTest::newRow("array") << QByteArray("[1, 2]") << false;
        QTest::newRow("string") << QByteArray(R"("text")") << false;
        QTest::newRow("invalid") << QByteArray("{nope") << false;
    }

    void repliesThatAreNotObjectsReadAsEmpty()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, isObject);
        QCOMPARE(parseJsonObjectStrict(bytes).has_value(), isObject);
        QCOMPARE(parseJsonObject(bytes).isEmpty(), !isObject);
    }
};

QUILLMAR_TEST(JsonTest)
#include "JsonTest.moc"
