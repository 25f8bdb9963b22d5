#include "Platform/UserDefaults.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QFileInfo>
#include <QTest>

class UserDefaultsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void valuesKeepTheirTypeAcrossReopening()
    {
        const QJsonObject dictionary{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("two")}};
        const QString path = UserDefaults::standard().filePath();
        {
            UserDefaults defaults(path);
            defaults.setBool(QStringLiteral("flag"), true);
            defaults.setInteger(QStringLiteral("count"), -9007199254740993LL);
            defaults.setDouble(QStringLiteral("ratio"), 0.1);
            defaults.setString(QStringLiteral("name"), QStringLiteral("Bücher ✓"));
            defaults.setData(QStringLiteral("bytes"), QByteArray("\0\xff\x01", 3));
            defaults.setStringList(QStringLiteral("list"), {QStringLiteral("x"), QString()});
            defaults.setDictionary(QStringLiteral("dict"), dictionary);
        }
        UserDefaults reopened(path);
        QCOMPARE(reopened.boolValue(QStringLiteral("flag")), std::optional(true));
        QCOMPARE(reopened.integer(QStringLiteral("count")), std::optional<qint64>(-9007199254740993LL));
        QCOMPARE(reopened.doubleValue(QStringLiteral("ratio")), std::optional(0.1));
        QCOMPARE(reopened.string(QStringLiteral("name")), std::optional(QStringLiteral("Bücher ✓")));
        QCOMPARE(reopened.data(QStringLiteral("bytes")), std::optional(QByteArray("\0\xff\x01", 3)));
        QCOMPARE(reopened.stringList(QStringLiteral("list")), std::optional(QStringList{QStringLiteral("x"), QString()}));
        QCOMPARE(reopened.dictionary(QStringLiteral("dict")), std::optional(dictionary));
    }

    void aReadOfAnotherTypeReadsAsMissing()
    {
        auto &defaults = UserDefaults::standard();
        defaults.setString(QStringLiteral("key"), QStringLiteral("1"));
        QVERIFY(!defaults.boolValue(QStringLiteral("key")));
        QVERIFY(!defaults.integer(QStringLiteral("key")));
        QVERIFY(!defaults.data(QStringLiteral("key")));
        QVERIFY(!defaults.boolFor(QStringLiteral("key")));
        defaults.setInteger(QStringLiteral("key"), 1);
        QVERIFY(!defaults.string(QStringLiteral("key")));
        QCOMPARE(defaults.integer(QStringLiteral("key")), std::optional<qint64>(1));
    }

    void removeForgetsTheValue()
    {
        auto &defaults = UserDefaults::standard();
        defaults.setBool(QStringLiteral("gone"), true);
        defaults.remove(QStringLiteral("gone"));
        QVERIFY(!defaults.contains(QStringLiteral("gone")));
        UserDefaults reopened(defaults.filePath());
        QVERIFY(!reopened.contains(QStringLiteral("gone")));
    }

    void anotherConnectionSeesWritesAtOnce()
    {
        auto &first = UserDefaults::standard();
        UserDefaults second(first.filePath());
        first.setString(QStringLiteral("shared"), QStringLiteral("one"));
        QCOMPARE(second.string(QStringLiteral("shared")), std::optional(QStringLiteral("one")));
        second.setString(QStringLiteral("shared"), QStringLiteral("two"));
        QCOMPARE(first.string(QStringLiteral("shared")), std::optional(QStringLiteral("two")));
    }

    void changedIsSignalledOnlyForRealChanges()
    {
        auto &defaults = UserDefaults::standard();
        int changes = 0;
        connect(&defaults, &UserDefaults::changed, this, [&changes] { ++changes; });
        defaults.setString(QStringLiteral("k"), QStringLiteral("v"));
        defaults.setString(QStringLiteral("k"), QStringLiteral("v"));
        defaults.setBool(QStringLiteral("k"), true);
        QCOMPARE(changes, 2);
    }

    void theFileIsPrivate()
    {
        const QFileInfo info(UserDefaults::standard().filePath());
        QCOMPARE(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                       QFileDevice::WriteOther),
                 QFileDevice::Permissions());
    }
};

QUILLMAR_TEST(UserDefaultsTest)
#include "UserDefaultsTest.moc"
