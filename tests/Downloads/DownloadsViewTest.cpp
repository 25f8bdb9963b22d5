#include "Downloads/DownloadsView.h"

#include "App/ScreenRegistry.h"
#include "Downloads/ArtifactListModel.h"
#include "Downloads/DownloadSavePresenter.h"
#include "Downloads/DownloadsModel.h"
#include "Downloads/DownloadsScreens.h"
#include "DownloadsFixtures.h"
#include "Kit/FileActions.h"
#include "ManualClock.h"
#include "Platform/AppPaths.h"
#include "PrivateSessionBus.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace DownloadsTest;

class DownloadsViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<Remote> remote;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<DownloadsView> view;

    template <typename T> T *find(const char *name, QWidget *in = nullptr)
    {
        auto *found = (in ? in : view.get())->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no %s", name);
        return found;
    }

    QList<QWidget *> rows() const { return view->findChildren<QWidget *>(QStringLiteral("artifactRow")); }

    bool shown(QWidget *widget) const { return widget->isVisibleTo(view.get()); }
    // Rows are found by their file name: the list can be filled in more than one step.
    QWidget *rowNamed(const QString &name)
    {
        for (auto *row : rows()) {
            if (find<QLabel>("name", row)->text() == name)
                return row;
        }
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() { installDownloadsScreens(ScreenRegistry::current()); }

    void init()
    {
        TestEnvironment::current()->renew();
        bridge = std::make_unique<FakeBridge>();
        remote = clientOf(*bridge);
        clock = std::make_unique<ManualClock>();
        setProjects(*remote, {project("t", "Tools"), project("q", "Quillmar")});
        bridge->route("GET", QStringLiteral("/downloads/catalog"),
                      catalogue({artifact("old"), artifact("new", true)}, {{"version", "1.4"}, {"build", "52"}}));
        view = std::make_unique<DownloadsView>(remote.get(), nullptr, clock.get());
        view->resize(700, 900);
    }

    void cleanup()
    {
        view.reset();
        remote.reset();
        bridge.reset();
        clock.reset();
    }

    // The update component's check is offered only where this copy has one, and the button runs it.
    void theUpdateCheckIsOfferedWhereThereIsOne()
    {
        QVERIFY(!view->findChild<QPushButton *>(QStringLiteral("checkForUpdates")));
        int checks = 0;
        DownloadsView withUpdater(remote.get(), nullptr, clock.get(), [&checks] { ++checks; });
        auto *check = withUpdater.findChild<QPushButton *>(QStringLiteral("checkForUpdates"));
        QVERIFY(check);
        check->click();
        QCOMPARE(checks, 1);
    }

    void showingChoosesAProjectAndListsItsBuilds()
    {
        view->show();
        QCOMPARE(view->model()->projectID(), QStringLiteral("q"));
        QTRY_COMPARE(rows().size(), 2);
        QCOMPARE(find<QComboBox>("projectPicker")->currentText(), QStringLiteral("Quillmar"));
        QCOMPARE(find<QLabel>("projectVersion")->text(), QStringLiteral("Version 1.4 · Build 52"));
        QTRY_VERIFY(rowNamed("new.deb") && shown(find<QLabel>("latest", rowNamed("new.deb"))));
        QVERIFY(!shown(find<QLabel>("latest", rowNamed("old.deb"))));
        QCOMPARE(find<QLabel>("summary", rowNamed("new.deb"))->text(), QStringLiteral("DEB · Version 1.0 · Build 1"));
        QCOMPARE(find<QLabel>("path", rowNamed("new.deb"))->text(), QStringLiteral("dist/new.deb"));
        QVERIFY(!shown(find<QLabel>("noBuilds")));
        QVERIFY(!shown(find<QWidget>("transfer")));

        // "Choose a project": nothing to download, nothing asked.
        const int asked = bridge->count(QStringLiteral("/downloads/catalog"));
        find<QComboBox>("projectPicker")->setCurrentIndex(0);
        Q_EMIT find<QComboBox>("projectPicker")->activated(0);
        QCOMPARE(view->model()->projectID(), QString());
        QVERIFY(!find<QPushButton>("downloadSource")->isEnabled());
        QTest::qWait(20);
        QCOMPARE(bridge->count(QStringLiteral("/downloads/catalog")), asked);
    }

    void buttonsFollowConnectionAndWork()
    {
        view->show();
        QTRY_COMPARE(rows().size(), 2);
        auto *source = find<QPushButton>("downloadSource");
        auto *refresh = find<QToolButton>("refreshButton");
        QVERIFY(!source->isEnabled() && !refresh->isEnabled());
        QVERIFY(!find<QPushButton>("download", rows().at(0))->isEnabled());
        setConnected(*remote, true);
        QVERIFY(source->isEnabled() && refresh->isEnabled());
        QVERIFY(find<QPushButton>("download", rows().at(0))->isEnabled());

        FakeBridge::Reply held = FakeBridge::Reply::json({{"id", "d1"}});
        held.hold = true;
        bridge->route("POST", QStringLiteral("/downloads/prepare"), held);
        QTest::mouseClick(find<QPushButton>("download", rows().at(1)), Qt::LeftButton);
        QVERIFY(view->model()->working());
        QVERIFY(!source->isEnabled() && !refresh->isEnabled());
        QVERIFY(!find<QPushButton>("download", rows().at(0))->isEnabled());
        QVERIFY(shown(find<QWidget>("transfer")));
        QVERIFY(shown(find<QProgressBar>("progress")));
        QCOMPARE(find<QLabel>("message")->text(), QStringLiteral("Preparing download on your computer…"));
        QTRY_COMPARE(bridge->heldCount(), 1);
        QCOMPARE(bridge->requests(QStringLiteral("/downloads/prepare")).first().json().value("artifact").toString(),
                 QStringLiteral("new"));
    }

    void aFetchedFileIsSavedCopiedAndShown()
    {
        bridge->route("POST", QStringLiteral("/downloads/prepare"), FakeBridge::Reply::json({{"id", "d1"}}));
        bridge->route("GET", QStringLiteral("/downloads/status/d1"),
                      FakeBridge::Reply::json({{"status", "ready"}, {"filename", "Build.zip"}}));
        bridge->route("GET", QStringLiteral("/downloads/file/d1"), FakeBridge::Reply::bytes("the build"));
        view->show();
        setConnected(*remote, true);
        QTest::mouseClick(find<QPushButton>("downloadSource"), Qt::LeftButton);
        QTRY_VERIFY(view->savePresenter()->panel());
        QVERIFY(shown(find<QWidget>("saveAgain")));
        QVERIFY(!shown(find<QProgressBar>("progress")));

        const auto target = AppPaths::home() + QStringLiteral("/Saved");
        QDir().mkpath(target);
        auto *panel = view->savePresenter()->panel();
        panel->selectFile(target + QStringLiteral("/Build.zip"));
        static_cast<QDialog *>(panel)->done(QDialog::Accepted);
        QTRY_COMPARE(find<QLabel>("message")->text(), QStringLiteral("Saved: Build.zip"));
        QVERIFY(!view->model()->showingSaveLocation());
        QVERIFY(QFile::exists(target + QStringLiteral("/Build.zip")));

        QTest::mouseClick(find<QPushButton>("saveAgain"), Qt::LeftButton);
        QTRY_VERIFY(view->savePresenter()->panel());
        QCOMPARE(view->savePresenter()->panel()->directory().absolutePath(), target);
        view->savePresenter()->panel()->reject();

        QTest::mouseClick(find<QPushButton>("copyFile"), Qt::LeftButton);
        const auto *copied = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(copied->urls(), QList<QUrl>{QUrl::fromLocalFile(view->model()->downloaded())});
        QVERIFY(find<QLabel>("message")->text().startsWith(QStringLiteral("Copied Build.zip to the clipboard.")));
    }

    void revealAsksTheFileManager()
    {
        PrivateSessionBus bus;
        if (!bus.start())
            QSKIP("dbus-daemon is not installed (scripts/setup installs it).");
        StandInFileManager manager;
        QVERIFY(manager.serve(bus.connect(QStringLiteral("file-manager"))));
        FileActions::reveal(QStringLiteral("/home/u/Builds/Build 1.zip"), bus.connect(QStringLiteral("client")));
        QTRY_COMPARE(manager.shown, QStringList{QStringLiteral("file:///home/u/Builds/Build%201.zip")});
    }

    void versionLineShowsADashForWhatIsMissing()
    {
        QCOMPARE(DownloadsView::versionLine(QString(), QString()), QStringLiteral("Version — · Build —"));
        QCOMPARE(DownloadsView::versionLine(QStringLiteral("1.2"), QStringLiteral("7")),
                 QStringLiteral("Version 1.2 · Build 7"));
    }

    void anEmptyCatalogueSaysSo()
    {
        bridge->route("GET", QStringLiteral("/downloads/catalog"), catalogue({}));
        view->show();
        QTRY_COMPARE(view->model()->projectVersion(), QStringLiteral("Version unknown · Build unknown"));
        QVERIFY(rows().isEmpty());
        QVERIFY(shown(find<QLabel>("noBuilds")));
        QVERIFY(shown(find<QWidget>("DownloadLocationSettings")));
    }
};

QUILLMAR_TEST(DownloadsViewTest)
#include "DownloadsViewTest.moc"
