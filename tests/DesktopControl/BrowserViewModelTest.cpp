#include "DesktopControl/BrowserViewModel.h"

#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "DesktopControl/DesktopState.h"
#include "FakeBridge.h"
#include "ManualClock.h"
#include "Projects/ProjectsState.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QBuffer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {
QJsonObject project(const QString &id, const QString &name, const QJsonValue &group = QJsonValue())
{
    QJsonObject made{{"id", id}, {"name", name}, {"path", "/p/" + id}, {"kind", "folder"}};
    if (!group.isNull())
        made.insert("group", group);
    return made;
}

FakeBridge::Reply windowImage(int width = 800, int height = 400)
{
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return FakeBridge::Reply::json({{"image", QString::fromLatin1(png.toBase64())},
                                    {"windowId", 7},
                                    {"width", width},
                                    {"height", height},
                                    {"x", 0},
                                    {"y", 0}});
}

QList<QJsonObject> actions(const FakeBridge &bridge)
{
    QList<QJsonObject> sent;
    for (const auto &request : bridge.requests(QStringLiteral("/desktop")))
        sent << request.json();
    return sent;
}

QStringList actionNames(const FakeBridge &bridge)
{
    QStringList names;
    for (const auto &action : actions(bridge))
        names << action.value("action").toString();
    return names;
}
} // namespace

class BrowserViewModelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<Remote> remote;
    std::unique_ptr<ManualClock> clock;

    std::unique_ptr<BrowserViewModel> model()
    {
        auto made = std::make_unique<BrowserViewModel>(remote.get(), clock.get());
        made->openExternal = [this](const QUrl &url) {
            opened << url;
            return QString();
        };
        return made;
    }

    void setConnected(bool connected)
    {
        remote->connectionStateChanged(connected ? BridgeConnectionDriver::State::connected()
                                                 : BridgeConnectionDriver::State::disconnected());
    }

    void showImage()
    {
        bridge->routeOnce("POST", "/desktop", windowImage());
        wait(remote->desktop().desktop({{"action", "screenshot"}}));
        QVERIFY(!remote->desktop().desktopImage().isNull());
        bridge->clearRequests();
    }

    QList<QUrl> opened;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        bridge = std::make_unique<FakeBridge>();
        remote = std::make_unique<Remote>(QStringLiteral("p"));
        remote->setEndpoint(bridge->endpoint());
        remote->setToken(QStringLiteral("secret"));
        setConnected(true);
        clock = std::make_unique<ManualClock>();
        opened.clear();
        bridge->route("POST", "/desktop", windowImage());
    }

    void cleanup()
    {
        remote.reset();
        bridge.reset();
        clock.reset();
    }

    void pickerEntries_data()
    {
        QTest::addColumn<QJsonValue>("group");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("group and name") << QJsonValue("Tools") << "App" << "Tools / App";
        QTest::newRow("no group") << QJsonValue() << "App" << "App";
        QTest::newRow("empty group") << QJsonValue("") << "App" << "App";
        QTest::newRow("empty name") << QJsonValue("Tools") << "" << "Tools";
    }

    void pickerEntries()
    {
        QFETCH(QJsonValue, group);
        QFETCH(QString, name);
        QFETCH(QString, label);
        remote->projects().applyProjects({project("1", name, group)});
        auto browser = model();
        auto *list = browser->projectList();
        QCOMPARE(list->rowCount(), 2);
        QCOMPARE(list->index(0).data().toString(), QStringLiteral("Choose a project"));
        QCOMPARE(list->index(1).data().toString(), label);
        QCOMPARE(list->index(1).data(BrowserProjectList::ProjectIDRole).toString(), QStringLiteral("1"));
    }

    void shownProject()
    {
        const QList<Project> projects{{"1", "App", "/p/1", "folder", {}, {}}, {"2", "Site", "/p/2", "folder", {}, {}},
                                      {"3", "Site", "/p/3", "folder", {}, {}}};
        QCOMPARE(BrowserViewModel::shownProjectID("1", projects, "Site"), QStringLiteral("1"));
        QCOMPARE(BrowserViewModel::shownProjectID("", projects, "Site"), QStringLiteral("2"));
        QCOMPARE(BrowserViewModel::shownProjectID("", projects, "Gone"), QString());
        QCOMPARE(BrowserViewModel::shownProjectID("", projects, ""), QString());
    }

    void imageFitAndTaps()
    {
        QCOMPARE(BrowserViewModel::imageFit({800, 600}, 2.0), QSizeF(800, 400));
        QCOMPARE(BrowserViewModel::imageFit({800, 600}, 1.0), QSizeF(600, 600));
        QCOMPARE(BrowserViewModel::tapFraction({400, 200}, {800, 400}), QPointF(0.5, 0.5));
        QCOMPARE(BrowserViewModel::tapFraction({0, 0}, {800, 400}), QPointF(0, 0));
        QVERIFY(!BrowserViewModel::tapFraction({1, 1}, {0, 400}));
        QVERIFY(!BrowserViewModel::tapFraction({1, 1}, {800, 0}));
    }

    void addressRules_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("login");
        QTest::addColumn<bool>("web");
        QTest::newRow("https") << "https://site.example/a" << true << true;
        QTest::newRow("https with trailing spaces") << "https://site.example   " << true << false;
        QTest::newRow("http") << "http://site.example" << false << true;
        QTest::newRow("leading space") << " https://site.example" << false << false;
        QTest::newRow("capitals") << "HTTPS://site.example" << false << true;
        QTest::newRow("ftp") << "ftp://site.example" << false << false;
        QTest::newRow("credentials") << "https://ann:pw@site.example" << true << false;
        QTest::newRow("scheme alone") << "https://" << true << false;
    }

    void addressRules()
    {
        QFETCH(QString, url);
        QFETCH(bool, login);
        QFETCH(bool, web);
        QCOMPARE(BrowserViewModel::canOfferLogin(url), login);
        QCOMPARE(BrowserViewModel::isWebAddress(url), web);
    }

    void loginHost()
    {
        QCOMPARE(BrowserViewModel::loginHost("https://site.example/login?next=/a#b"), QStringLiteral("site.example"));
        QCOMPARE(BrowserViewModel::loginHost("https://"), QStringLiteral("https://"));
        QCOMPARE(BrowserViewModel::loginHost("not an address"), QStringLiteral("not an address"));
    }

    void enabling()
    {
        auto browser = model();
        browser->setUrl("   ");
        QVERIFY(!browser->canOpenURL()); // no chat yet
        QVERIFY(browser->canOpenInWebBrowser());
        remote->desktop().setBrowserThread("t1");
        QVERIFY(browser->canOpenURL()); // spaces count as filled
        QVERIFY(!browser->inputEnabled()); // no image yet
        showImage();
        QVERIFY(browser->inputEnabled());
        QVERIFY(!browser->canTypeText());
        browser->setText(" ");
        QVERIFY(browser->canTypeText());
        QVERIFY(!browser->canFillLogin());
        browser->setUrl("https://site.example ");
        QVERIFY(browser->canFillLogin());
    }

    void choosingNoProjectClearsAndSendsNothing()
    {
        remote->projects().applyProjects({project("1", "App")});
        remote->desktop().setBrowserProject("App");
        remote->desktop().setBrowserThread("t1");
        auto browser = model();
        QCOMPARE(browser->shownProjectID(), QStringLiteral("1"));
        browser->selectProject(QString());
        QCOMPARE(remote->desktop().browserProject(), QString());
        QCOMPARE(remote->desktop().browserThread(), QString());
        QTest::qWait(0);
        QCOMPARE(bridge->count("/desktop"), 0);
    }

    void choosingAProjectOpensItsLatestChat()
    {
        remote->projects().applyProjects({project("1", "App")});
        bridge->route("GET", "/project-threads",
                      FakeBridge::Reply::json({{"data", QJsonArray{QJsonObject{{"id", "a"}, {"updatedAt", 5}},
                                                                   QJsonObject{{"id", "c"}, {"updatedAt", 9}},
                                                                   QJsonObject{{"id", "d"}, {"updatedAt", 9}}}}}));
        auto browser = model();
        setConnected(false);
        browser->setLive(true); // idle while disconnected, so nothing runs
        setConnected(true);
        browser->selectProject("1");
        QVERIFY(browser->working());
        QVERIFY(!browser->live());
        QCOMPARE(remote->desktop().browserProject(), QStringLiteral("App"));
        QTRY_VERIFY(!browser->working());
        QCOMPARE(remote->desktop().browserThread(), QStringLiteral("d"));
        const auto sent = actions(*bridge);
        QVERIFY(!sent.isEmpty());
        QCOMPARE(sent.first().value("action").toString(), QStringLiteral("browser-open"));
        QCOMPARE(sent.first().value("threadId").toString(), QStringLiteral("d"));
        QCOMPARE(browser->notice(), QString());
    }

    void aFailedOpenKeepsTheChat()
    {
        remote->projects().applyProjects({project("1", "App")});
        bridge->route("GET", "/project-threads", FakeBridge::Reply::json({{"data", QJsonArray{QJsonObject{{"id", "a"}}}}}));
        bridge->route("POST", "/desktop", FakeBridge::Reply::error(409, "ChatGPT could not be focused. No browser input was sent."));
        auto browser = model();
        browser->selectProject("1");
        QTRY_VERIFY(!browser->working());
        QCOMPARE(browser->notice(), QStringLiteral("ChatGPT could not be focused. No browser input was sent."));
        QCOMPARE(remote->desktop().browserThread(), QStringLiteral("a"));
        browser->setUrl("x");
        QVERIFY(browser->canOpenURL());
    }

    void addressesAreSentTrimmedAndUnchecked()
    {
        remote->desktop().setBrowserThread("t1");
        auto browser = model();
        browser->setUrl("  https://site.example/a \n");
        browser->openURL(true);
        QTRY_VERIFY(!browser->working());
        QCOMPARE(actions(*bridge).first(), (QJsonObject{{"action", "browser-url"}, {"threadId", "t1"},
                                                        {"url", "https://site.example/a"}, {"newTab", true}}));
        // Return in an empty field still sends; the host's refusal shows.
        bridge->clearRequests();
        bridge->route("POST", "/desktop", FakeBridge::Reply::error(409, "Enter an http:// or https:// website address without embedded credentials."));
        browser->setUrl(QString());
        browser->openURL(false);
        QTRY_VERIFY(!browser->working());
        QCOMPARE(actions(*bridge).first().value("url").toString(), QString());
        QCOMPARE(browser->notice(), QStringLiteral("Enter an http:// or https:// website address without embedded credentials."));
    }

    void oneRequestAtATime()
    {
        showImage();
        FakeBridge::Reply held = windowImage();
        held.hold = true;
        bridge->routeOnce("POST", "/desktop", held);
        auto browser = model();
        browser->refresh();
        QTRY_COMPARE(bridge->heldCount(), 1);
        browser->typeText();
        browser->tap({10, 10}, {100, 100});
        browser->scroll(450);
        browser->refresh();
        QCOMPARE(bridge->count("/desktop"), 1);
        bridge->release();
        QTRY_VERIFY(!browser->working());
        QCOMPARE(actionNames(*bridge), QStringList{"screenshot"});
    }

    void inputActions()
    {
        showImage();
        auto browser = model();
        QSignalSpy editing(browser.get(), &BrowserViewModel::editingEnded);
        browser->scroll(-BrowserViewModel::scrollStep);
        QTRY_VERIFY(!browser->working());
        QCOMPARE(editing.count(), 0);
        browser->setText("  two spaces ");
        browser->typeText();
        QTRY_VERIFY(!browser->working());
        browser->sendKey("Select all");
        QTRY_VERIFY(!browser->working());
        browser->tap({200, 300}, {800, 400});
        QTRY_VERIFY(!browser->working());
        QCOMPARE(editing.count(), 3);
        QCOMPARE(browser->text(), QStringLiteral("  two spaces "));
        QList<QJsonObject> wanted;
        for (const auto &each : actions(*bridge)) {
            if (each.value("action") != QJsonValue("screenshot"))
                wanted << each;
        }
        QCOMPARE(wanted.size(), 4);
        QCOMPARE(wanted.at(0).value("dy").toInt(), -450);
        QCOMPARE(wanted.at(1).value("text").toString(), QStringLiteral("  two spaces "));
        QCOMPARE(wanted.at(2).value("key").toString(), QStringLiteral("Select all"));
        QCOMPARE(wanted.at(3).value("nx").toDouble(), 0.25);
        QCOMPARE(wanted.at(3).value("ny").toDouble(), 0.75);
    }

    void openInWebBrowser()
    {
        auto browser = model();
        browser->setUrl(" HTTPS://site.example/a ");
        browser->openInWebBrowser();
        QCOMPARE(opened, QList<QUrl>{QUrl("https://site.example/a")});
        QCOMPARE(browser->notice(), QString());
        for (const auto &bad : {"ftp://site.example", "https://a:b@site.example", "https://"}) {
            browser->setUrl(bad);
            browser->openInWebBrowser();
            QCOMPARE(browser->notice(), QStringLiteral("Enter an http:// or https:// website address without embedded credentials."));
        }
        QCOMPARE(opened.size(), 1);
        browser->openExternal = [](const QUrl &) { return QStringLiteral("No web browser is set up on this device."); };
        browser->setUrl("https://site.example");
        browser->openInWebBrowser();
        QCOMPARE(browser->notice(), QStringLiteral("No web browser is set up on this device."));
        QVERIFY(!browser->working());
        QCOMPARE(bridge->count("/desktop"), 0);
    }

    void liveViewRefreshesEveryTwoSeconds()
    {
        auto browser = model();
        setConnected(false);
        browser->setLive(true);
        QTRY_COMPARE(clock->sleeping(), 1);
        QCOMPARE(bridge->count("/desktop"), 0); // idle while disconnected
        setConnected(true);
        clock->advance(2s);
        QTRY_COMPARE(bridge->count("/desktop"), 1);
        QTRY_VERIFY(!browser->working() && clock->sleeping() == 1);
        QCOMPARE(actions(*bridge).first(), (QJsonObject{{"action", "screenshot"}, {"passive", true}}));
        QCOMPARE(clock->asked().last(), std::chrono::milliseconds(2000));
        // A tick while another request runs sends nothing.
        FakeBridge::Reply held = windowImage();
        held.hold = true;
        bridge->routeOnce("POST", "/desktop", held);
        browser->refresh();
        QTRY_COMPARE(bridge->heldCount(), 1);
        clock->advance(2s);
        QTRY_COMPARE(clock->sleeping(), 1);
        QCOMPARE(bridge->count("/desktop"), 2);
        bridge->release();
        QTRY_VERIFY(!browser->working());
        // An inactive window stops the loop; active again refreshes at once.
        browser->setSceneActive(false);
        QTRY_COMPARE(clock->sleeping(), 0);
        const auto before = bridge->count("/desktop");
        browser->setSceneActive(true);
        QTRY_COMPARE(bridge->count("/desktop"), before + 1);
        QTRY_VERIFY(!browser->working());
        // A failure shows and turns the live view off.
        bridge->route("POST", "/desktop", FakeBridge::Reply::error(409, "No window."));
        clock->advance(2s);
        QTRY_VERIFY(!browser->live());
        QCOMPARE(browser->notice(), QStringLiteral("No window."));
        QVERIFY(!browser->working());
        clock->advance(10s);
        QTest::qWait(0);
        QCOMPARE(bridge->count("/desktop"), before + 2);
    }

    void aRefreshInFlightIsAbandonedWhenTheLoopEnds()
    {
        auto browser = model();
        FakeBridge::Reply held = windowImage();
        held.hold = true;
        bridge->routeOnce("POST", "/desktop", held);
        browser->setLive(true);
        QTRY_COMPARE(bridge->heldCount(), 1);
        QVERIFY(browser->working());
        browser->disappeared();
        QVERIFY(!browser->live());
        QTRY_VERIFY(!browser->working());
        bridge->release();
        clock->advance(10s);
        QTest::qWait(0);
        QCOMPARE(bridge->count("/desktop"), 1);
    }

    void loginFill()
    {
        auto browser = model();
        browser->setUrl("https://site.example/login  ");
        BrowserLoginModel login(browser->url(), [&](QString url, QString username, QString password) {
            return browser->fillLogin(std::move(url), std::move(username), std::move(password));
        });
        // The address the confirmation names is the one sent, whatever the field holds later.
        browser->setUrl("https://elsewhere.example/");
        QSignalSpy dismissed(&login, &BrowserLoginModel::dismissed);
        // Trailing spaces make the address unparsable, so the question names it whole.
        QCOMPARE(login.confirmationTitle(),
                 QStringLiteral("Send this username and password to the paired computer for https://site.example/login  ?"));
        QVERIFY(!login.canFill());
        login.setUsername("ann");
        login.setPassword("pw");
        login.sceneBackgrounded();
        QCOMPARE(login.username(), QStringLiteral("ann"));
        QCOMPARE(login.password(), QString());
        login.setPassword("pw");

        // A refusal shows in the sheet; the fields are already empty.
        bridge->routeOnce("POST", "/desktop", FakeBridge::Reply::error(409, "The login fields already contain text."));
        login.fill();
        QCOMPARE(login.username(), QString());
        QCOMPARE(login.password(), QString());
        QVERIFY(login.working() && !login.canClose());
        QTRY_VERIFY(!login.working());
        QCOMPARE(login.error(), QStringLiteral("The login fields already contain text."));
        QCOMPARE(dismissed.count(), 0);
        QCOMPARE(browser->notice(), QString());

        login.setUsername("ann");
        login.setPassword("pw2");
        login.fill();
        QTRY_COMPARE(dismissed.count(), 1);
        QCOMPARE(browser->notice(), BrowserViewModel::filledNotice);
        const auto fills = actions(*bridge);
        QCOMPARE(fills.at(0).value("password").toString(), QStringLiteral("pw"));
        QCOMPARE(fills.at(1).value("url").toString(), QStringLiteral("https://site.example/login  "));
        QCOMPARE(fills.at(1).value("username").toString(), QStringLiteral("ann"));
        QCOMPARE(fills.at(1).value("password").toString(), QStringLiteral("pw2"));

        login.setUsername("x");
        login.close();
        QCOMPARE(login.username(), QString());
    }
};

QUILLMAR_TEST(BrowserViewModelTest)
#include "BrowserViewModelTest.moc"
