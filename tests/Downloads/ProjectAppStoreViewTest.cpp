#include "Downloads/ProjectAppStoreView.h"

#include "App/ScreenRegistry.h"
#include "Core/Json.h"
#include "Downloads/HostedMacAppStore.h"
#include "Downloads/HostedMacAppStoreSection.h"
#include "Downloads/ProjectAppStoreModel.h"
#include "DownloadsFixtures.h"
#include "FakeNetworkPathMonitor.h"
#include "Fleet/BridgeFleet.h"
#include "ManualClock.h"
#include "Platform/UserDefaults.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace DownloadsTest;
using namespace std::chrono_literals;

namespace {
QJsonObject appsReply(const QStringList &names, bool scanning = false)
{
    QJsonArray apps;
    for (const auto &name : names)
        apps.append(QJsonObject{{"id", name.toLower()}, {"name", name}, {"projectName", "Studio"}});
    return {{"apps", apps}, {"scanning", scanning}, {"updated", 1700000000}};
}

QList<QWidget *> shownCards(HostedMacAppStoreSection *section)
{
    QList<QWidget *> shown;
    for (auto *card : section->cards()) {
        if (card->isVisible())
            shown.append(card);
    }
    return shown;
}

template <typename T> T *part(QWidget *widget, const char *name)
{
    return widget->findChild<T *>(QLatin1String(name));
}
} // namespace

class ProjectAppStoreViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<BridgeFleet> fleet;
    std::unique_ptr<ManualClock> clock;

    Remote *pair(const QString &profileID)
    {
        auto *client = fleet->session(profileID);
        client->setEndpoint(bridge->endpoint());
        client->setToken(QStringLiteral("secret"));
        client->setBridgeBuild(QStringLiteral("62"));
        setConnected(*client, true);
        return client;
    }

    int scans() const { return bridge->count(QStringLiteral("/apps")); }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        bridge = std::make_unique<FakeBridge>();
        bridge->route("GET", QStringLiteral("/apps"), FakeBridge::Reply::json(appsReply({"Lens", "Notes"})));
        fleet = std::make_unique<BridgeFleet>(std::make_unique<FakeNetworkPathMonitor>());
        clock = std::make_unique<ManualClock>();
    }

    void cleanup()
    {
        fleet.reset();
        bridge.reset();
    }

    void sectionsFollowProfilesAndAnOfflineOneShowsItsSavedList()
    {
        pair(fleet->profiles().first().id);
        ProjectAppStoreView view(fleet.get(), clock.get());
        view.resize(1000, 800);
        QCOMPARE(view.sections().size(), 1);
        auto *first = view.sections().first();

        fleet->addProfile();
        QCOMPARE(fleet->profiles().size(), 2);
        const auto second = fleet->profiles().at(1).id;
        UserDefaults::standard().setData(QStringLiteral("project-app-store-") + second,
                                         compactJson(appsReply({"Saved app"})));
        QCOMPARE(view.sections().size(), 2);
        QCOMPARE(view.sections().first(), first);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        auto *offline = view.sections().at(1);
        QTRY_COMPARE(offline->cards().size(), 1);
        QVERIFY(part<QWidget>(offline, "offline")->isVisible());
        QVERIFY(!part<QToolButton>(offline, "refreshButton")->isEnabled());
        QVERIFY(!part<QPushButton>(offline->cards().first(), "download")->isEnabled());
        QVERIFY(part<QLabel>(offline, "updated")->isVisible());

        QTRY_COMPARE(first->cards().size(), 2);
        QVERIFY(!part<QWidget>(first, "offline")->isVisible());
        QVERIFY(part<QToolButton>(first, "refreshButton")->isEnabled());
        QVERIFY(part<QPushButton>(first->cards().first(), "download")->isEnabled());
        QCOMPARE(part<QLabel>(first->cards().first(), "name")->text(), QStringLiteral("Lens"));

        fleet->removeProfile(second);
        QCOMPARE(view.sections(), QList<HostedMacAppStoreSection *>{first});
    }

    void oneSearchFiltersEverySectionAndTheIOSLibrary()
    {
        pair(fleet->profiles().first().id);
        fleet->addProfile();
        pair(fleet->profiles().at(1).id);
        ScreenContext seen;
        ScreenRegistry::current().install(Screen::OtherIOSAppsLibrarySection, [&seen](const ScreenContext &context) {
            seen = context;
            return new QWidget;
        });
        ProjectAppStoreView view(fleet.get(), clock.get());
        ScreenRegistry::current().install(Screen::OtherIOSAppsLibrarySection, {});
        QCOMPARE(seen.appStore, view.model());
        view.resize(1000, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (auto *section : view.sections())
            QTRY_COMPARE(shownCards(section).size(), 2);
        const auto cards = view.sections().first()->cards();

        QTest::keyClicks(view.searchField(), QStringLiteral("LEN"));
        QCOMPARE(view.model()->search(), QStringLiteral("LEN"));
        for (auto *section : view.sections()) {
            QCOMPARE(section->store()->search(), QStringLiteral("LEN"));
            QCOMPARE(shownCards(section).size(), 1);
            QVERIFY(!part<QWidget>(section, "empty")->isVisible());
        }
        // Typing hides cards; none is made again.
        QCOMPARE(view.sections().first()->cards(), cards);

        QTest::keyClicks(view.searchField(), QStringLiteral("z"));
        for (auto *section : view.sections()) {
            QVERIFY(part<QWidget>(section, "empty")->isVisible());
            QCOMPARE(part<QLabel>(section, "emptyTitle")->text(), QStringLiteral("No matching apps"));
        }
        view.searchField()->clear();
        bridge->route("GET", QStringLiteral("/apps"), FakeBridge::Reply::json(appsReply({})));
        view.sections().first()->store()->refresh(true);
        auto *section = view.sections().first();
        QTRY_VERIFY(part<QWidget>(section, "empty")->isVisible());
        QCOMPARE(part<QLabel>(section, "emptyTitle")->text(), QStringLiteral("No desktop builds found"));

        // While the bridge scans, its line shows and the empty state does not.
        bridge->route("GET", QStringLiteral("/apps"), FakeBridge::Reply::json(appsReply({}, true)));
        section->store()->refresh(true);
        QTRY_VERIFY(part<QWidget>(section, "scanning")->isVisible());
        QVERIFY(!part<QWidget>(section, "empty")->isVisible());
    }

    void aDownloadDisablesItsSectionOnly()
    {
        pair(fleet->profiles().first().id);
        fleet->addProfile();
        pair(fleet->profiles().at(1).id);
        auto held = FakeBridge::Reply::json({{"id", "d1"}});
        held.hold = true;
        bridge->route("POST", QStringLiteral("/apps/download"), held);
        ProjectAppStoreView view(fleet.get(), clock.get());
        view.resize(1000, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *busy = view.sections().at(0);
        auto *idle = view.sections().at(1);
        QTRY_COMPARE(busy->cards().size(), 2);
        QTRY_COMPARE(idle->cards().size(), 2);

        QTest::mouseClick(part<QPushButton>(busy->cards().first(), "download"), Qt::LeftButton);
        QTRY_COMPARE(bridge->heldCount(), 1);
        QVERIFY(part<QProgressBar>(busy->cards().at(0), "downloading")->isVisible());
        QVERIFY(!part<QPushButton>(busy->cards().at(0), "download")->isVisible());
        QVERIFY(!part<QPushButton>(busy->cards().at(1), "download")->isEnabled());
        QVERIFY(!part<QProgressBar>(busy->cards().at(1), "downloading")->isVisible());
        for (auto *card : idle->cards())
            QVERIFY(part<QPushButton>(card, "download")->isEnabled());
        QCOMPARE(part<QLabel>(busy, "message")->text(), QStringLiteral("Preparing Lens\u2026"));
        bridge->route("POST", QStringLiteral("/apps/download"), FakeBridge::Reply::error(500, "No room."));
        bridge->release();
        QTRY_VERIFY(part<QPushButton>(busy->cards().at(1), "download")->isEnabled());
    }

    void leavingTheTabStopsRequests()
    {
        pair(fleet->profiles().first().id);
        QWidget window;
        auto *view = new ProjectAppStoreView(fleet.get(), clock.get(), &window);
        window.resize(1000, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(scans(), 1);
        QTRY_COMPARE(clock->sleeping(), 1);

        view->hide();
        QTRY_COMPARE(clock->sleeping(), 0);
        clock->advance(120s);
        QTest::qWait(20);
        QCOMPARE(scans(), 1);

        view->show();
        QTRY_COMPARE(scans(), 2);
        QTRY_COMPARE(clock->sleeping(), 1);
        clock->advance(30s);
        QTRY_COMPARE(scans(), 3);
    }
};

QUILLMAR_TEST(ProjectAppStoreViewTest)
#include "ProjectAppStoreViewTest.moc"
