#include "IOSBridgeFixtures.h"
#include "IOSInstalls/HostInstallLinks.h"
#include "IOSInstalls/InstallLinksViews.h"
#include "IOSInstalls/JsonRowsList.h"
#include "ManualClock.h"
#include "TestRegistry.h"
#include "WaitBound.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace IOSBridgeTest;
using namespace std::chrono_literals;

namespace {
// ManualClock's start, 2025-03-14 09:00 UTC.
constexpr double clockStart = 1741942800;

QJsonObject release(const QString &id, const QString &url, double expires = 1900000000)
{
    return {{"id", id},
            {"name", "Quillmar"},
            {"version", "2.1"},
            {"build", "57"},
            {"bundleIdentifier", "com.brennock.Quillmar"},
            {"project", "/src/Quillmar"},
            {"status", "ready"},
            {"message", "Ready to install."},
            {"url", url},
            {"expires", expires},
            {"registeredDevices", 3}};
}

QWidget *part(QWidget *row, const char *name)
{
    auto *found = row->findChild<QWidget *>(QLatin1String(name));
    Q_ASSERT(found);
    return found;
}

void click(QWidget *row, const char *name)
{
    auto *button = qobject_cast<QPushButton *>(part(row, name));
    QVERIFY(button && button->isVisible() && button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
}
} // namespace

// Stands in for the default browser: the links the list opens end here.
class OpenedLinks : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

// One bridge's link list as the user sees it: real widgets over a fake bridge and a clock the test moves.
class InstallLinksViewTest : public QObject, ConnectedFakeClient
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<HostInstallLinksView> view;
    OpenedLinks opened;

    // Shows the list over these releases and waits for its rows.
    QWidget *showList(const QList<QJsonObject> &releases)
    {
        bridge->route("GET", QStringLiteral("/ios/distribution"),
                      FakeBridge::Reply::json({{"releases", arrayOf(releases)}}));
        view = std::make_unique<HostInstallLinksView>(new HostInstallLinks(remote.get(), {}, clock.get()));
        view->show();
        // A row added to a shown list is shown from the event loop.
        const auto shown = [&] {
            const auto &rows = view->rowsList()->rows();
            return rows.size() == releases.size() &&
                   std::all_of(rows.cbegin(), rows.cend(), [](QWidget *row) { return row->isVisible(); });
        };
        if (!QTest::qWaitFor(shown, TestWait::hang))
            return nullptr;
        return view->rowsList()->rows().value(0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Nothing here may reach a real browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &opened, "open");
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    void init()
    {
        start();
        clock = std::make_unique<ManualClock>();
        opened.urls.clear();
        remote->setBridgeBuild(QStringLiteral("62"));
        bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::json({{"build", "56"}}));
    }

    void cleanup()
    {
        view.reset();
        stop();
    }

    void openFollowsTheAddress_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("linked");
        QTest::newRow("https") << "https://host.example/ios/install/t1" << true;
        QTest::newRow("loopback http") << "http://127.0.0.1:8765/ios/install/t1" << true;
        QTest::newRow("remote http") << "http://host.example/ios/install/t1" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("custom scheme") << "itms-services://?action=download-manifest" << false;
        QTest::newRow("user in address") << "https://me@host.example/ios/install/t1" << false;
    }

    void openFollowsTheAddress()
    {
        QFETCH(QString, url);
        QFETCH(bool, linked);
        auto *row = showList({release("r1", url)});
        QVERIFY(row);
        QCOMPARE(part(row, "actions")->isVisible(), linked);
        QCOMPARE(part(row, "address")->isVisible(), linked);
        if (!linked)
            return;
        QCOMPARE(qobject_cast<QLabel *>(part(row, "address"))->text(), url);
        click(row, "open");
        QCOMPARE(opened.urls, QList<QUrl>{QUrl(url)});
    }

    void shareCopiesTheInvitation()
    {
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        auto *row = showList({release("r1", QStringLiteral("https://host.example/ios/install/t1"))});
        QVERIFY(row);
        QVERIFY(view->statusLine()->isHidden());
        click(row, "share");
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("Install Quillmar\n"
                                "Version 2.1 \u00b7 Build 57. Open in Safari on the iPhone with Tailscale connected.\n"
                                "https://host.example/ios/install/t1"));
        QCOMPARE(view->statusLine()->text(), QStringLiteral("Installation link copied to the clipboard."));
        QVERIFY(view->statusLine()->isVisible());
        QVERIFY(opened.urls.isEmpty());
    }

    void expiredLinkLosesItsControls()
    {
        // Runs out a minute and a half after the list opens; the other link stays.
        auto *row = showList({release("short", QStringLiteral("https://host.example/ios/install/s"), clockStart + 90),
                              release("long", QStringLiteral("https://host.example/ios/install/l"))});
        QVERIFY(row);
        const QPointer<QWidget> kept = row;
        auto *other = view->rowsList()->rows().at(1);
        QVERIFY(part(row, "actions")->isVisible());
        QVERIFY(part(row, "expired")->isHidden());

        clock->advance(1min);
        QVERIFY(part(row, "actions")->isVisible());
        clock->advance(1min);
        QTRY_VERIFY(part(row, "actions")->isHidden());
        QVERIFY(part(row, "address")->isHidden());
        QVERIFY(part(row, "expired")->isVisible());
        QCOMPARE(qobject_cast<QLabel *>(part(row, "expired"))->text(),
                 QStringLiteral("Expired. Create a new installation link."));
        QVERIFY(part(other, "actions")->isVisible());
        // The row was filled again, not made anew.
        QCOMPARE(view->rowsList()->rows().first(), kept.data());
    }

    void revokeAsksFirst()
    {
        bridge->route("POST", QStringLiteral("/ios/distribution"), FakeBridge::Reply::json({}));
        auto *row = showList({release("r1", QStringLiteral("https://host.example/ios/install/t1"))});
        QVERIFY(row);
        const auto posts = [this] {
            QList<QJsonObject> bodies;
            for (const auto &each : bridge->requests(QStringLiteral("/ios/distribution"))) {
                if (each.method == "POST")
                    bodies.append(each.json());
            }
            return bodies;
        };
        const auto box = [this] { return view->findChild<QMessageBox *>(); };

        click(row, "revoke");
        QTRY_VERIFY(box() && box()->isVisible());
        QTest::mouseClick(box()->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        QTRY_VERIFY(!box());
        QVERIFY(!view->links()->revoking());
        QTest::qWait(50);
        QVERIFY(posts().isEmpty());

        click(row, "revoke");
        QTRY_VERIFY(box() && box()->isVisible());
        QTest::mouseClick(box()->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        QTRY_COMPARE(posts(), (QList<QJsonObject>{{{"action", "revoke"}, {"id", "r1"}}}));
        QTRY_VERIFY(!box());

        // Offline, the saved link can still be opened but no longer revoked.
        setConnected(*remote, false);
        QTRY_COMPARE(view->rowsList()->rows().size(), 1);
        row = view->rowsList()->rows().first();
        QVERIFY(!part(row, "revoke")->isEnabled());
        QVERIFY(part(row, "open")->isEnabled());
    }
};

QUILLMAR_TEST(InstallLinksViewTest)
#include "InstallLinksViewTest.moc"
