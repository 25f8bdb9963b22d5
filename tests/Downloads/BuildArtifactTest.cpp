#include "Downloads/BuildArtifact.h"

#include "TestRegistry.h"

#include <QJsonObject>
#include <QTest>

class BuildArtifactTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entryIsReadWithDefaults_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<qint64>("modifiedSeconds");
        QTest::addColumn<bool>("latest");

        QTest::newRow("a desktop app") << QJsonObject{{"id", "a1"},    {"kind", "mac"},  {"version", "3.1"},
                                                  {"build", "88"}, {"modified", 60}, {"latest", true}}
                                   << QStringLiteral("Desktop app · Version 3.1 · Build 88") << qint64(60) << true;
        QTest::newRow("ios-app") << QJsonObject{{"kind", "ios-app"}, {"version", "1"}, {"build", "2"}}
                                 << QStringLiteral("iPhone / iPad · Version 1 · Build 2") << qint64(0) << false;
        QTest::newRow("ios") << QJsonObject{{"kind", "ios"}}
                             << QStringLiteral("iPhone / iPad · Version unknown · Build unknown") << qint64(0) << false;
        QTest::newRow("Mac is not mac") << QJsonObject{{"kind", "Mac"}, {"version", "1"}, {"build", "2"}}
                                        << QStringLiteral("MAC · Version 1 · Build 2") << qint64(0) << false;
        QTest::newRow("a package, full case mapping")
            << QJsonObject{{"kind", "deb-straße"}, {"version", "1.0"}, {"build", "1"}}
            << QStringLiteral("DEB-STRASSE · Version 1.0 · Build 1") << qint64(0) << false;
        QTest::newRow("no kind") << QJsonObject{} << QStringLiteral(" · Version unknown · Build unknown") << qint64(0)
                                 << false;
        QTest::newRow("mistyped keys") << QJsonObject{{"kind", 3},
                                                      {"version", true},
                                                      {"build", QJsonValue()},
                                                      {"modified", "60"},
                                                      {"latest", "true"}}
                                       << QStringLiteral(" · Version unknown · Build unknown") << qint64(0) << false;
        QTest::newRow("a date no clock can hold")
            << QJsonObject{{"kind", "zip"}, {"modified", 1e300}}
            << QStringLiteral("ZIP · Version unknown · Build unknown") << qint64(0) << false;
        QTest::newRow("fractions of a second")
            << QJsonObject{{"kind", "zip"}, {"modified", 90.75}}
            << QStringLiteral("ZIP · Version unknown · Build unknown") << qint64(90) << false;
    }

    void entryIsReadWithDefaults()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(QString, caption);
        QFETCH(qint64, modifiedSeconds);
        QFETCH(bool, latest);
        const auto artifact = BuildArtifact::fromJson(entry);
        QCOMPARE(artifact.kindLabel(), caption);
        QCOMPARE(artifact.modified.toSecsSinceEpoch(), modifiedSeconds);
        QCOMPARE(artifact.latest, latest);
        QCOMPARE(artifact.id, entry.value("id").toString());
        QVERIFY(artifact.path.isEmpty());
        QCOMPARE(BuildArtifact::fromJson(artifact.toJson()), artifact);
    }
};

QUILLMAR_TEST(BuildArtifactTest)
#include "BuildArtifactTest.moc"
