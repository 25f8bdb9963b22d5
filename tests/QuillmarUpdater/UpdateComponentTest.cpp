#include "BugReportDialog.h"
#include "ManagedAppUpdate.h"
#include "TestRegistry.h"
#include "UpdateComponent.h"
#include "UpdateFixture.h"
#include "UpdateWindow.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using QuillmarUpdates::Component;

namespace {
QStringList titles(const QMenu &menu)
{
    QStringList result;
    for (const auto *action : menu.actions())
        result.append(action->text());
    return result;
}

Component::Environment environment(const UpdateFixture &f)
{
    return {f.info(), f.folder.path(), QStringLiteral("notes-app"), false, f.options(), {}};
}

UpdateWindow *openWindow()
{
    for (auto *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<UpdateWindow *>(widget); window && window->isVisible())
            return window;
    return nullptr;
}
} // namespace

class UpdateComponentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!UpdateFixture::minisignAvailable())
            QSKIP("minisign is not installed (scripts/setup installs it)");
    }

    void menuInsertion_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("after");
        const QString check = Component::checkTitle;
        const QString report = Component::reportTitle;
        QTest::newRow("empty") << QStringList() << QStringList{check, report};
        QTest::newRow("one item") << QStringList{"About Quillmar"} << QStringList{"About Quillmar", check, report};
        QTest::newRow("three items") << QStringList{"A", "B", "C"} << QStringList{"A", "B", check, report, "C"};
        QTest::newRow("check already there") << QStringList{"A", check, "B", "C"}
                                             << QStringList{"A", check, "B", report, "C"};
        QTest::newRow("check there, short menu") << QStringList{check} << QStringList{check, report};
        QTest::newRow("both already there") << QStringList{report, "A", check} << QStringList{report, "A", check};
        QTest::newRow("three dots is another title")
            << QStringList{"Check for Updates..."} << QStringList{"Check for Updates...", check, report};
    }

    void menuInsertion()
    {
        QFETCH(QStringList, existing);
        QFETCH(QStringList, after);
        UpdateFixture f;
        Component component(environment(f));
        QMenu menu;
        for (const auto &title : existing)
            menu.addAction(title);
        component.insertItems(menu);
        QCOMPARE(titles(menu), after);
        component.insertItems(menu);
        QCOMPARE(titles(menu), after);
    }

    // The items come with the updater: a menu known before set-up gets them then, one after at once, and an
    // app without an updater never.
    void menusFollowSetUp_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<bool>("installed");
        QTest::newRow("user's copy") << "user" << true;
        QTest::newRow("no feed") << "no feed" << false;
        QTest::newRow("no key") << "no key" << false;
        QTest::newRow("plain http feed") << "http feed" << false;
        QTest::newRow("not a key") << "bad key" << false;
        QTest::newRow("package-managed") << "usr" << false;
        QTest::newRow("flatpak") << "flatpak" << false;
    }

    void menusFollowSetUp()
    {
        QFETCH(QString, copy);
        QFETCH(bool, installed);
        UpdateFixture f;
        auto setting = environment(f);
        if (copy == "no feed")
            setting.info.feedURL.clear();
        if (copy == "no key")
            setting.info.publicKey.clear();
        if (copy == "http feed")
            setting.options.allowLoopbackHttp = false;
        if (copy == "bad key")
            setting.info.publicKey = QStringLiteral("untrusted comment: none\nRWQ=");
        if (copy == "usr")
            setting.folder = QStringLiteral("/usr/bin");
        if (copy == "flatpak")
            setting.flatpak = true;
        Component component(setting);
        QMenu early;
        early.addAction("About Notes");
        component.addApplicationMenu(&early);
        QCOMPARE(titles(early), QStringList{"About Notes"});
        QCOMPARE(component.eligible(), installed);
        component.setUp();
        component.setUp();
        QCOMPARE(component.controller() != nullptr, installed);
        QMenu late;
        component.addApplicationMenu(&late);
        const auto expected = installed ? QStringList{"About Notes", Component::checkTitle, Component::reportTitle}
                                        : QStringList{"About Notes"};
        QCOMPARE(titles(early), expected);
        QCOMPARE(titles(late).size(), installed ? 2 : 0);
        // Without an updater, the command does nothing and shows nothing; with one it opens its window.
        component.checkAction();
        QCOMPARE(openWindow() != nullptr, installed);
        if (installed) {
            QCOMPARE(component.controller()->checkInterval(), 3600);
            openWindow()->close();
        }
    }

    // One notice per version found last: A, A gives one; A, B, A gives three. The handler hears every find.
    void notices_data()
    {
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<int>("notices");
        QTest::newRow("A") << QStringList{"7"} << 1;
        QTest::newRow("A, A") << QStringList{"7", "7"} << 1;
        QTest::newRow("A, B, A") << QStringList{"7", "8", "7"} << 3;
        QTest::newRow("A, B, B, A") << QStringList{"7", "8", "8", "7"} << 3;
    }

    void notices()
    {
        QFETCH(QStringList, found);
        QFETCH(int, notices);
        UpdateFixture f;
        Component component(environment(f));
        QList<UpdateNotice> posted;
        int handled = 0;
        component.setNoticePoster([&posted](const UpdateNotice &notice) { posted.append(notice); });
        component.setUpdateFoundHandler([&handled](const QString &, const QString &) { ++handled; });
        for (const auto &version : found)
            component.announceUpdate("2." + version, version);
        QCOMPARE(posted.size(), notices);
        QCOMPARE(handled, found.size());
        QCOMPARE(posted.first().identifier, QStringLiteral("quillmar-update"));
        QCOMPARE(posted.first().title, QStringLiteral("Notes update available"));
        QCOMPARE(posted.first().body,
                 QStringLiteral("Version 2.7 \u00B7 Build 7. Open the app\u2019s update prompt to download and install."));
        // A new component is a relaunch: the same version is announced again.
        Component relaunched(environment(f));
        relaunched.setNoticePoster([&posted](const UpdateNotice &notice) { posted.append(notice); });
        relaunched.announceUpdate("2." + found.last(), found.last());
        QCOMPARE(posted.size(), notices + 1);
    }

    void noticeNamesTheProgramWithoutDisplayName()
    {
        UpdateFixture f;
        auto setting = environment(f);
        setting.info.displayName.clear();
        Component component(setting);
        QString title;
        component.setNoticePoster([&title](const UpdateNotice &notice) { title = notice.title; });
        component.announceUpdate("2.0", "7");
        QCOMPARE(title, QStringLiteral("notes-app update available"));
    }

    void bugReports_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("sent");
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("blanks and line breaks") << "  \n\t \n " << false;
        QTest::newRow("text, blanks kept") << "  it froze\n" << true;
    }

    void bugReports()
    {
        QFETCH(QString, typed);
        QFETCH(bool, sent);
        QStringList reports;
        BugReportDialog dialog;
        dialog.editor()->setPlainText(typed);
        QCOMPARE(Component::sendBugReport(dialog.text(), [&reports](const QString &title, const QString &detail) {
            reports << title << detail;
        }),
                 sent);
        const auto expected = sent ? QStringList{"User bug report", typed} : QStringList();
        QCOMPARE(reports, expected);
    }

    // The whole way: a signed local feed announces a newer release once, its window downloads and verifies
    // it and shows its folder; an unsigned feed is refused with its sentence and offers nothing.
    void signedFeedEndToEnd()
    {
        UpdateFixture f;
        const QByteArray archive(2048, 'z');
        f.serve("/Quillmar-2.0.tar.gz", archive, f.sign(archive, f.key));
        const auto feed = UpdateFixture::feed({f.release("7", "2.0", archive.size())});
        f.serve("/feed.json", feed, f.sign(feed, f.key));
        Component component(environment(f));
        QList<UpdateNotice> posted;
        component.setNoticePoster([&posted](const UpdateNotice &notice) { posted.append(notice); });
        QMenu menu;
        menu.addAction("About Notes");
        component.addApplicationMenu(&menu);
        component.setUp();
        // The background check at set-up finds it and announces it once.
        QTRY_COMPARE(posted.size(), 1);
        menu.actions().at(1)->trigger();
        QTRY_VERIFY(openWindow());
        auto *window = openWindow();
        auto *download = window->findChild<QPushButton *>("download");
        auto *message = window->findChild<QLabel *>("updateMessage");
        QTRY_VERIFY(download->isVisible());
        QCOMPARE(message->text(), QStringLiteral("Version 2.0 \u00B7 Build 7 is available."));
        QCOMPARE(posted.size(), 1);
        QTest::mouseClick(download, Qt::LeftButton);
        auto *showInFolder = window->findChild<QPushButton *>("showInFolder");
        QTRY_VERIFY(showInFolder->isVisible());
        QVERIFY(!download->isVisible());
        QCOMPARE(f.downloads(), QStringList{"Quillmar-2.0.tar.gz"});
        QVERIFY(message->text().startsWith("Version 2.0 \u00B7 Build 7 is downloaded and its signature checked."));
        window->close();
    }

    void unsignedFeedEndToEnd()
    {
        UpdateFixture f;
        f.serve("/feed.json", UpdateFixture::feed({f.release("7", "2.0", 10)}), {});
        auto setting = environment(f);
        QStringList logged;
        setting.log = [&logged](const QString &line) { logged.append(line); };
        Component component(setting);
        int posted = 0;
        component.setNoticePoster([&posted](const UpdateNotice &) { ++posted; });
        component.setUp();
        QSignalSpy finished(component.controller(), &UpdateController::cycleFinished);
        QTRY_COMPARE(finished.size(), 1);
        component.checkAction();
        QTRY_VERIFY(openWindow());
        auto *window = openWindow();
        QTRY_COMPARE(window->findChild<QLabel *>("updateMessage")->text(), UpdateController::unsignedFeedMessage);
        QVERIFY(!window->findChild<QPushButton *>("download")->isVisible());
        QCOMPARE(posted, 0);
        // A failed check is told to the app's own log only.
        QCOMPARE(logged.first(), "Update check: " + UpdateController::unsignedFeedMessage);
        window->close();
    }

    void managedApp_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("updater");
        QTest::newRow("another key expected") << "other key" << ManagedAppUpdate::notEnabledMessage << false;
        QTest::newRow("no Info.json") << "no info" << ManagedAppUpdate::notEnabledMessage << false;
        QTest::newRow("up to date") << "current"
                                    << "Update check finished. Refresh to see the installed version." << true;
        QTest::newRow("update found") << "newer"
                                      << "Version 2.0 \u00B7 Build 7 is available. Follow the update window to install."
                                      << true;
        QTest::newRow("unsigned feed") << "unsigned" << UpdateController::unsignedFeedMessage << true;
    }

    void managedApp()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(bool, updater);
        UpdateFixture f;
        const auto app = f.folder.filePath("Notes");
        QDir().mkpath(app);
        const auto info = f.info(kind == "current" ? "9" : "5");
        if (kind != "no info") {
            QFile file(app + "/Info.json");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(QJsonObject{{"identifier", info.identifier},
                                                 {"version", info.version},
                                                 {"build", info.build},
                                                 {"displayName", info.displayName},
                                                 {"feedURL", info.feedURL},
                                                 {"publicKey", info.publicKey}})
                           .toJson());
        }
        const auto feed = UpdateFixture::feed({f.release("7", "2.0", 10)});
        f.serve("/feed.json", feed, kind == "unsigned" ? QByteArray() : f.sign(feed, f.key));
        ManagedAppUpdate model(f.options());
        model.check(app, kind == "other key" ? f.otherKey.publicKey : f.key.publicKey);
        QCOMPARE(model.updater() != nullptr, updater);
        if (!updater) {
            QCOMPARE(model.message(), message);
            QVERIFY(!model.busy());
            return;
        }
        QVERIFY(model.busy());
        QCOMPARE(model.message(), QStringLiteral("Checking for an update\u2026"));
        // A second check while one runs changes nothing.
        auto *first = model.updater();
        model.check(app, f.key.publicKey);
        QCOMPARE(model.updater(), first);
        QTRY_COMPARE(model.message(), message);
        if (kind == "newer") {
            QVERIFY(model.busy());
            model.updater()->dismiss();
            QCOMPARE(model.message(), QStringLiteral("Update check finished. Refresh to see the installed version."));
        }
        QVERIFY(!model.busy());
    }
};

QUILLMAR_TEST(UpdateComponentTest)
#include "UpdateComponentTest.moc"
