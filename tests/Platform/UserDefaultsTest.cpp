#include "Platform/UserDefaults.h"

#include "RefusingSettings.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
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
        QCOMPARE(reopened.stringList(QStringLiteral("list")),
                 std::optional(QStringList{QStringLiteral("x"), QString()}));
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

    void aRefusedWriteIsKeptToldAndWrittenLater()
    {
        auto &defaults = UserDefaults::standard();
        defaults.setString(QStringLiteral("before"), QStringLiteral("on disk"));
        defaults.setString(QStringLiteral("removed"), QStringLiteral("soon gone"));
        QSignalSpy told(&defaults, &UserDefaults::writeErrorChanged);
        RefusingSettings full(defaults.filePath());

        defaults.setString(QStringLiteral("name"), QStringLiteral("Studio"));
        defaults.remove(QStringLiteral("removed"));
        QCOMPARE(told.count(), 1);
        QVERIFY(defaults.writeError().contains(QDir::toNativeSeparators(defaults.filePath())));
        QVERIFY(defaults.writeError().contains(QStringLiteral("database or disk is full")));
        // This process goes on with what the user set; the file does not have it yet.
        QCOMPARE(defaults.string(QStringLiteral("name")), std::optional(QStringLiteral("Studio")));
        QVERIFY(!defaults.contains(QStringLiteral("removed")));
        {
            UserDefaults elsewhere(defaults.filePath());
            QVERIFY(!elsewhere.contains(QStringLiteral("name")));
            QVERIFY(elsewhere.contains(QStringLiteral("removed")));
        }
        QVERIFY(!defaults.saveUnsaved());

        // Once the file takes writes again, the next write brings everything kept in memory along.
        full.stop();
        defaults.setBool(QStringLiteral("flag"), true);
        QCOMPARE(defaults.writeError(), QString());
        QCOMPARE(told.count(), 2);
        UserDefaults reopened(defaults.filePath());
        QCOMPARE(reopened.string(QStringLiteral("name")), std::optional(QStringLiteral("Studio")));
        QVERIFY(!reopened.contains(QStringLiteral("removed")));
        QCOMPARE(reopened.boolValue(QStringLiteral("flag")), std::optional(true));
        QCOMPARE(reopened.string(QStringLiteral("before")), std::optional(QStringLiteral("on disk")));
    }

    void whatIsStillUnsavedIsWrittenWhenTheStoreCloses()
    {
        const QString path = UserDefaults::standard().filePath();
        {
            UserDefaults defaults(path);
            RefusingSettings full(path);
            defaults.setInteger(QStringLiteral("count"), 7);
            QVERIFY(!defaults.writeError().isEmpty());
            full.stop();
        }
        UserDefaults reopened(path);
        QCOMPARE(reopened.integer(QStringLiteral("count")), std::optional<qint64>(7));
    }

    void aSettingsFolderThatCannotBeMadeIsToldAtOnce()
    {
        // A file where the settings folder should be.
        const QString folder = QFileInfo(UserDefaults::standard().filePath()).path();
        UserDefaults::resetStandard();
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        auto &defaults = UserDefaults::standard();
        QVERIFY(!defaults.writeError().isEmpty());
        defaults.setBool(QStringLiteral("menuBarOnly"), true);
        QVERIFY(defaults.boolFor(QStringLiteral("menuBarOnly")));
        UserDefaults::resetStandard();
        QFile::remove(folder);
    }

    void copyingKeepsTheType()
    {
        auto &defaults = UserDefaults::standard();
        defaults.setString(QStringLiteral("text"), QStringLiteral("[]"));
        QVERIFY(defaults.copyValue(QStringLiteral("text"), QStringLiteral("copy")));
        QCOMPARE(defaults.string(QStringLiteral("copy")), std::optional(QStringLiteral("[]")));
        QVERIFY(!defaults.data(QStringLiteral("copy")));
        QVERIFY(!defaults.copyValue(QStringLiteral("missing"), QStringLiteral("other")));
        QVERIFY(!defaults.contains(QStringLiteral("other")));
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
