#include "Downloads/AppStoreDetails.h"
#include "Downloads/AppStoreDetailsModel.h"

#include "DownloadsFixtures.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>

using namespace DownloadsTest;

namespace {
QJsonObject version(const QString &id, const QString &number, const QString &build, const QJsonValue &modified = {})
{
    QJsonObject record{{"versionID", id}, {"version", number}, {"build", build}};
    if (!modified.isUndefined())
        record.insert("modified", modified);
    return record;
}

QJsonObject lens(const QJsonValue &versions)
{
    return {{"id", "lens"},     {"name", "Lens"},          {"projectName", "Photos"}, {"bundleIdentifier", "lens"},
            {"icon", ""},       {"versions", versions},    {"versionID", "own"},      {"version", "3.0"},
            {"build", "7"}};
}
} // namespace

class AppStoreDetailsTest : public QObject, ConnectedFakeClient
{
    Q_OBJECT

private Q_SLOTS:
    void init() { start(); }
    void cleanup() { stop(); }

    void versionsAndLabels_data()
    {
        QTest::addColumn<QJsonValue>("versions");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("latest");
        const QJsonArray two{version("b", "1.10", "1", 1700000000), version("a", "1.9", "")};
        QTest::newRow("listed") << QJsonValue(two) << QStringList{"1.10 · Build 1 (Latest)", "1.9 · Build "} << "b";
        QTest::newRow("missing") << QJsonValue() << QStringList{"3.0 · Build 7 (Latest)"} << "own";
        QTest::newRow("empty") << QJsonValue(QJsonArray()) << QStringList{"3.0 · Build 7 (Latest)"} << "own";
        QTest::newRow("not objects") << QJsonValue(QJsonArray{1, 2}) << QStringList{"3.0 · Build 7 (Latest)"} << "own";
    }

    void versionsAndLabels()
    {
        QFETCH(QJsonValue, versions);
        QFETCH(QStringList, labels);
        QFETCH(QString, latest);
        auto record = lens(versions);
        if (versions.isUndefined() || versions.isNull())
            record.remove("versions");
        AppStoreDetailsModel model(remote.get(), record, false, {});
        QStringList shown;
        for (int position = 0; position < model.versions().size(); ++position)
            shown.append(model.versionLabel(position));
        QCOMPARE(shown, labels);
        QCOMPARE(model.selectedVersion().value("versionID").toString(), latest);
        model.selectLatest();
        QCOMPARE(model.selected(), latest);
        QVERIFY(!model.showsDowngradeWarning());
    }

    void selectionWarningAndBuildDate()
    {
        const QJsonArray versions{version("b", "1.10", "1", 1700000000.0), version("a", "1.9", "1", "yesterday"),
                                  version("a", "1.8", "1", 1.0), version("c", "1.7", "1", 1e300)};
        AppStoreDetailsModel model(remote.get(), lens(versions), false, {});
        model.selectLatest();
        QCOMPARE(model.buildDate().value_or(QDateTime()), QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc()));
        model.setSelected(QStringLiteral("a"));
        QVERIFY(model.showsDowngradeWarning());
        // Two versions with one id: the first of them.
        QCOMPARE(model.selectedVersion().value("version").toString(), QStringLiteral("1.9"));
        QVERIFY(!model.buildDate());
        model.setSelected(QStringLiteral("c"));
        QVERIFY(!model.buildDate());
        model.setSelected(QStringLiteral("unknown"));
        QCOMPARE(model.selectedVersion().value("versionID").toString(), QStringLiteral("b"));
        QVERIFY(model.showsDowngradeWarning());
    }

    void texts()
    {
        AppStoreDetailsModel bare(remote.get(), {}, false, {});
        QCOMPARE(bare.description(), QStringLiteral("Developed in ."));
        QCOMPARE(bare.kindLine(), QStringLiteral("Desktop app"));
        QCOMPARE(bare.requirement(), QString());
        AppStoreDetailsModel described(remote.get(), {{"description", "Edits photos."}, {"projectName", "Photos"},
                                                      {"minimumSystemVersion", "14.0"}},
                                       true, {});
        QCOMPARE(described.description(), QStringLiteral("Edits photos."));
        QCOMPARE(described.kindLine(), QStringLiteral("iPhone / iPad"));
        QCOMPARE(described.requirement(), QStringLiteral("14.0 or later"));
        AppStoreDetailsModel unnamed(remote.get(), {{"description", ""}, {"projectName", "Photos"}}, false, {});
        QCOMPARE(unnamed.description(), QStringLiteral("Developed in Photos."));
    }

    void enabling_data()
    {
        QTest::addColumn<bool>("iOS");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QJsonValue>("canDistribute");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("noted");
        QTest::newRow("desktop") << false << true << QJsonValue() << true << false;
        QTest::newRow("desktop offline") << false << false << QJsonValue() << false << false;
        QTest::newRow("iOS distributable") << true << true << QJsonValue(true) << true << false;
        QTest::newRow("iOS offline") << true << false << QJsonValue(true) << false << false;
        QTest::newRow("iOS not distributable") << true << true << QJsonValue(false) << false << true;
        QTest::newRow("iOS text true") << true << true << QJsonValue("true") << false << true;
    }

    void enabling()
    {
        QFETCH(bool, iOS);
        QFETCH(bool, connected);
        QFETCH(QJsonValue, canDistribute);
        QFETCH(bool, enabled);
        QFETCH(bool, noted);
        setConnected(*remote, connected);
        auto only = version("v", "1", "1");
        only.insert("canDistribute", canDistribute);
        only.insert("message", "Needs a distribution profile.");
        QStringList asked;
        AppStoreDetailsModel model(remote.get(), lens(QJsonArray{only}), iOS,
                                   [&asked](const QString &id) { asked.append(id); });
        model.selectLatest();
        QCOMPARE(model.actionEnabled(), enabled);
        QCOMPARE(model.distributionNote().has_value(), noted);
        if (noted)
            QCOMPARE(*model.distributionNote(), QStringLiteral("Needs a distribution profile."));
        model.performAction();
        QCOMPARE(asked, enabled ? QStringList{"v"} : QStringList());
    }

    void theDesktopButtonClosesTheSheetFirst()
    {
        QWidget window;
        window.show();
        const QJsonArray versions{version("b", "1.10", "1", 1700000000.0), version("a", "1.9", "1")};
        QStringList events;
        auto *sheet = new AppStoreDetails(&window, remote.get(), lens(versions), false,
                                          [&events](const QString &id) { events.append(QStringLiteral("action ") + id); });
        connect(sheet, &QDialog::finished, this, [&events] { events.append(QStringLiteral("closed")); });
        sheet->present();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        auto *picker = sheet->findChild<QComboBox *>(QStringLiteral("versionPicker"));
        auto *warning = sheet->findChild<QLabel *>(QStringLiteral("downgradeWarning"));
        QCOMPARE(picker->count(), 2);
        QCOMPARE(picker->currentIndex(), 0);
        QVERIFY(!warning->isVisible());
        QVERIFY(sheet->findChild<QLabel *>(QStringLiteral("buildDate"))->isVisible());
        picker->setCurrentIndex(1);
        Q_EMIT picker->activated(1);
        QVERIFY(warning->isVisible());
        QVERIFY(!sheet->findChild<QLabel *>(QStringLiteral("buildDate"))->isVisible());
        QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("versionButton")), Qt::LeftButton);
        QCOMPARE(events, (QStringList{"closed", "action a"}));
        QVERIFY(!sheet->isVisible());
        delete sheet;
    }
};

QUILLMAR_TEST(AppStoreDetailsTest)
#include "AppStoreDetailsTest.moc"
