#include "DesktopControl/BrowserActions.h"

#include "DesktopControl/HelperMode.h"
#include "FakeDesktopSystem.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <signal.h>

using namespace std::chrono_literals;

namespace {
constexpr qint64 codexPid = 4242;
const QString returnKey = QStringLiteral("key %1").arg(int(DesktopSystem::Key::Return));

QJsonObject run(FakeDesktopSystem &system, const QJsonObject &request)
{
    return QJsonDocument::fromJson(DesktopControl::answer(QJsonDocument(request).toJson(), system)).object();
}

// How one action goes on a scripted desktop: what the test changes, the answer, and what may or must not
// have happened to the desktop.
struct Case
{
    QJsonObject request;
    std::function<void(FakeDesktopSystem &)> change;
    QJsonObject answer;
    QStringList done;
    QStringList notDone;
};

// The chat "t1" with its project browser: New tab, Browser and address controls, and a page of another
// site whose own "Address" field must never count.
void showChat(FakeDesktopSystem &system)
{
    system.focusedWindowPath = QStringLiteral("/window");
    system.accessibleRoots = QStringList{"/window"};
    system.addNode("/window", {{"AXRole", "AXWindow"}, {"AXURL", "codex://threads/t1"}},
                   {"/newtab", "/browser", "/address", "/page"});
    system.addNode("/newtab", {{"AXRole", "AXButton"}, {"AXEnabled", true}, {"AXTitle", "New tab"}});
    system.addNode("/browser", {{"AXRole", "AXButton"}, {"AXEnabled", true}, {"AXDescription", "Browser"}});
    system.addNode("/address", {{"AXRole", "AXTextField"}, {"AXPlaceholderValue", "Search or enter address"}});
    system.addNode("/page", {{"AXRole", "AXWebArea"}, {"AXURL", "https://other.example/"}}, {"/fake"});
    system.addNode("/fake", {{"AXRole", "AXTextField"}, {"AXTitle", "Address"}});
}

// Reads of `path` go unanswered until the action first waits, as calls to a busy application time out.
void unansweredUntilPause(FakeDesktopSystem &system, const QString &path)
{
    system.unansweredPaths << path;
    system.onPause = [&system] { system.unansweredPaths.clear(); };
}

// A second control of a kind the action needs exactly one of, walked before the first.
void addSecondAddressField(FakeDesktopSystem &system)
{
    system.nodes["/window"].children << "/address2";
    system.addNode("/address2", {{"AXRole", "AXTextField"}, {"AXTitle", "Address"}});
}

void addSecondComposer(FakeDesktopSystem &system)
{
    system.nodes["/chat"].children << "/tasks";
    system.addNode("/tasks", {{"AXRole", "AXTextArea"}, {"AXTitle", "Message"}});
}

QJsonObject failure(const QString &message)
{
    return {{"error", message}};
}

const QJsonObject ok{{"ok", true}};

QJsonObject openRequest(const QString &thread = QStringLiteral("t1"))
{
    return {{"action", "browser-open"}, {"threadId", thread}};
}

QJsonObject urlRequest(const QJsonValue &url, bool newTab = false)
{
    return {{"action", "browser-url"}, {"threadId", "t1"}, {"url", url}, {"newTab", newTab}};
}

// A login page of https://site.example with an e-mail and a password field, and a frame of another site
// holding a login form of its own.
void showLoginPage(FakeDesktopSystem &system)
{
    system.frontmost = codexPid;
    system.focusedWindowPath = QStringLiteral("/window");
    system.addNode("/window", {{"AXRole", "AXWindow"}}, {"/page"});
    system.addNode("/page", {{"AXRole", "AXWebArea"}, {"AXURL", "https://site.example/login?next=1"}},
                   {"/user", "/pass", "/frame"});
    system.addNode("/user", {{"AXRole", "AXTextField"}, {"AXPlaceholderValue", "Email or phone"}});
    system.addNode("/pass", {{"AXRole", "AXSecureTextField"}});
    system.addNode("/frame", {{"AXRole", "AXWebArea"}, {"AXURL", "https://ads.example/"}}, {"/adUser", "/adPass"});
    system.addNode("/adUser", {{"AXRole", "AXTextField"}, {"AXTitle", "Username"}});
    system.addNode("/adPass", {{"AXRole", "AXTextField"}, {"AXSubrole", "AXSecureTextField"}});
}

QJsonObject loginRequest(const QString &url = QStringLiteral("https://site.example/login"),
                         const QString &username = QStringLiteral("ann@site.example"),
                         const QString &password = QStringLiteral("s3cret"))
{
    return {{"action", "browser-fill-login"}, {"url", url}, {"username", username}, {"password", password}};
}

// The chat "t1" with its composer and Send button, and a disabled second Send button that must not count.
void showHandoffChat(FakeDesktopSystem &system)
{
    system.frontmost = codexPid;
    system.focusedWindowPath = QStringLiteral("/window");
    system.accessibleRoots = QStringList{"/other", "/window"};
    system.addNode("/other", {{"AXRole", "AXWindow"}});
    system.addNode("/window", {{"AXRole", "AXWindow"}}, {"/chat"});
    system.addNode("/chat", {{"AXRole", "AXWebArea"}, {"AXURL", "codex://threads/t1"}}, {"/composer", "/send", "/off"});
    system.addNode("/composer", {{"AXRole", "AXTextArea"}, {"AXDescription", "Message Composer"}});
    system.addNode("/send", {{"AXRole", "AXButton"}, {"AXEnabled", true}, {"AXTitle", " SEND \n"}});
    system.addNode("/off", {{"AXRole", "AXButton"}, {"AXEnabled", false}, {"AXTitle", "Send"}});
}

QJsonObject handoffRequest(const QJsonValue &command = QStringLiteral("codex resume t1"),
                           const QJsonValue &thread = QStringLiteral("t1"))
{
    return {{"action", "handoff-task"}, {"threadId", thread}, {"command", command}};
}

QJsonObject row(int number)
{
    static const QHash<int, QJsonObject> rows{
        {1, {{"sent", false}, {"manual", true}, {"message", "ChatGPT could not open the chat link. Open the chat on the host computer and send the reviewed resume command."}}},
        {2, {{"sent", false}, {"manual", true}, {"message", "ChatGPT opened. Enable Quillmar desktop control to attempt automatic sending, or send the resume command manually."}}},
        {3, {{"sent", false}, {"manual", true}, {"message", "ChatGPT opened, but its active chat could not be verified. No command was sent. Paste the reviewed resume command into the intended chat and press Send."}}},
        {4, {{"sent", false}, {"manual", true}, {"message", "ChatGPT has an existing draft. It was preserved. Review that draft and send the handoff command manually."}}},
        {5, {{"sent", false}, {"manual", true}, {"message", "The intended chat is open, but its composer could not be filled reliably. Send the resume command manually."}}},
        {6, {{"sent", false}, {"manual", true}, {"draftPrepared", true}, {"message", "Resume command is prepared, but composer focus was not verified. Press Send manually."}}},
        {7, {{"sent", false}, {"manual", true}, {"draftPrepared", true}, {"message", "Resume command is prepared in ChatGPT. Press Send on the host computer; Quillmar will monitor completion."}}},
        {8, {{"sent", false}, {"manual", true}, {"draftPrepared", true}, {"message", "Focus changed. No command was sent. Review the prepared command in ChatGPT and press Send."}}},
        {9, {{"sent", false}, {"manual", true}, {"draftPrepared", true}, {"message", "ChatGPT’s Send action was unavailable. Send the prepared command manually."}}},
        {10, {{"sent", true}, {"manual", false}, {"message", "Resume command sent to the verified ChatGPT chat."}}}};
    return rows.value(number);
}

void writeScript(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}
} // namespace

Q_DECLARE_METATYPE(Case)

class BrowserActionsTest : public QObject
{
    Q_OBJECT

    void check(const std::function<void(FakeDesktopSystem &)> &scene)
    {
        QFETCH(Case, action);
        FakeDesktopSystem system;
        scene(system);
        if (action.change)
            action.change(system);
        QCOMPARE(run(system, action.request), action.answer);
        for (const auto &event : action.done)
            QVERIFY2(system.events.contains(event), qPrintable(event + " missing from " + system.events.join(", ")));
        for (const auto &event : action.notDone) {
            const bool happened = std::any_of(system.events.begin(), system.events.end(),
                                              [&](const QString &each) { return each.startsWith(event); });
            QVERIFY2(!happened, qPrintable(event + " happened: " + system.events.join(", ")));
        }
    }

private Q_SLOTS:
    void projectBrowser_data()
    {
        QTest::addColumn<Case>("action");
        const auto m1 = failure("Choose a project chat before opening its browser.");
        const auto m3 = failure("Enter an http:// or https:// website address without embedded credentials.");
        const auto m6 = failure("Quillmar could not verify this project’s browser address bar. Use the live view to click "
                                "its address bar, type the URL, then press Return.");
        QTest::newRow("Browser button pressed after the link opened")
            << Case{openRequest(), {}, ok, {"open codex://threads/t1", "activate 4242", "AXPress /browser"}, {"set", "key"}};
        QTest::newRow("address entered in a new tab, then Return")
            << Case{urlRequest("HTTPS://Site.example/a?q=1", true), {}, ok,
                    {"AXPress /newtab", "set AXFocused /address", "set AXValue /address", returnKey}, {"open"}};
        QTest::newRow("no new tab unless asked")
            << Case{urlRequest("https://site.example"), {}, ok, {"set AXValue /address", returnKey}, {"AXPress"}};
        QTest::newRow("M1: a dot in the id, also for an address")
            << Case{QJsonObject{{"action", "browser-url"}, {"threadId", "t.1"}, {"url", "https://site.example"}}, {}, m1, {}, {"set"}};
        QTest::newRow("M1: 201 characters")
            << Case{openRequest(QString(201, 'a')), {}, m1, {}, {"open"}};
        QTest::newRow("M1 before the address check")
            << Case{QJsonObject{{"action", "browser-url"}, {"threadId", "t.1"}, {"url", "ftp://x"}}, {}, m1, {}, {}};
        QTest::newRow("M2 before the address check")
            << Case{urlRequest("ftp://site.example"), [](auto &s) { s.allowed = false; },
                    failure("Enable Quillmar desktop control on the hosting computer to open the project browser."), {}, {}};
        for (const auto &[name, url] : {std::pair{"M3: credentials", QJsonValue("https://ann:pw@site.example/")},
                                        std::pair{"M3: user only", QJsonValue("https://ann@site.example/")},
                                        std::pair{"M3: ftp", QJsonValue("ftp://site.example/")},
                                        std::pair{"M3: no host", QJsonValue("https://")},
                                        std::pair{"M3: not text", QJsonValue(3)},
                                        std::pair{"M3: 8001 bytes", QJsonValue("https://site.example/" + QString(8001 - 21, 'a'))}})
            QTest::newRow(name) << Case{urlRequest(url), {}, m3, {}, {"set", "key"}};
        QTest::newRow("8000 bytes are taken")
            << Case{urlRequest("https://site.example/" + QString(8000 - 21, 'a')), {}, ok, {returnKey}, {}};
        QTest::newRow("M4: the link does not open")
            << Case{openRequest(), [](auto &s) { s.linkOpens = false; },
                    failure("ChatGPT could not open this project chat on the hosting computer."), {}, {"activate"}};
        QTest::newRow("M5: the application never shows up")
            << Case{openRequest(), [](auto &s) { s.application.reset(); },
                    failure("ChatGPT opened the chat, but Quillmar could not verify its Browser button. Open the "
                            "project’s Browser tab on the computer, then refresh the live view."),
                    {"open codex://threads/t1"}, {"AXPress"}};
        QTest::newRow("M6: another chat is shown")
            << Case{urlRequest("https://site.example"),
                    [](auto &s) { s.nodes["/window"].attributes["AXURL"] = "codex://threads/t2"; }, m6, {},
                    {"set", "key", "activate"}};
        QTest::newRow("a chat shown late is found before the deadline")
            << Case{openRequest(),
                    [](auto &s) {
                        s.nodes["/window"].attributes["AXURL"] = "codex://threads/t0";
                        s.onPause = [&s] { s.nodes["/window"].attributes["AXURL"] = "codex://threads/t1"; };
                    },
                    ok, {"AXPress /browser"}, {}};
        const auto m7 = failure("This project’s New browser tab button could not be verified. No URL was opened; open "
                                "a new browser tab on the computer first.");
        QTest::newRow("M7: two New tab buttons")
            << Case{urlRequest("https://site.example", true),
                    [](auto &s) {
                        s.nodes["/window"].children << "/newtab2";
                        s.addNode("/newtab2", {{"AXRole", "AXButton"}, {"AXHelp", "New browser tab"}});
                    },
                    m7, {}, {"AXPress", "set", "key"}};
        QTest::newRow("M7: none")
            << Case{urlRequest("https://site.example", true), [](auto &s) { s.nodes["/window"].children.removeOne("/newtab"); },
                    m7, {}, {"AXPress", "set", "key"}};
        QTest::newRow("M8: focus held elsewhere before the new tab")
            << Case{urlRequest("https://site.example", true), [](auto &s) { s.focusHeldElsewhere = true; },
                    failure("The new browser tab could not be opened. No URL was sent."), {}, {"AXPress", "set"}};
        QTest::newRow("M9: focus held elsewhere")
            << Case{openRequest(), [](auto &s) { s.focusHeldElsewhere = true; },
                    failure("ChatGPT could not be focused. No browser input was sent."), {}, {"AXPress"}};
        QTest::newRow("M10: the press fails")
            << Case{openRequest(), [](auto &s) { s.pressFails = true; },
                    failure("ChatGPT’s browser button could not be pressed."), {}, {}};
        QTest::newRow("an unanswered read only delays the address")
            << Case{urlRequest("https://site.example"), [](auto &s) { unansweredUntilPause(s, "/address"); }, ok,
                    {"set AXValue /address", returnKey}, {}};
        QTest::newRow("M6: a second address field whose read went unanswered still counts")
            << Case{urlRequest("https://site.example"),
                    [](auto &s) {
                        addSecondAddressField(s);
                        unansweredUntilPause(s, "/address2");
                    },
                    m6, {}, {"set", "key", "activate"}};
        QTest::newRow("M6: a walk cut short by the deadline proves no single address field")
            << Case{urlRequest("https://site.example"),
                    [](auto &s) {
                        // Walked first, then the time runs out before the first field is reached.
                        addSecondAddressField(s);
                        s.readTime = 1s;
                    },
                    m6, {}, {"set", "key", "activate"}};
        QTest::newRow("M7: a second New tab button whose read went unanswered still counts")
            << Case{urlRequest("https://site.example", true),
                    [](auto &s) {
                        s.nodes["/window"].children << "/newtab2";
                        s.addNode("/newtab2", {{"AXRole", "AXButton"}, {"AXEnabled", true}, {"AXTitle", "New tab"}});
                        unansweredUntilPause(s, "/newtab2");
                    },
                    m7, {}, {"AXPress", "set", "key"}};
        const auto m11 = failure("The browser address bar could not be verified. No URL was submitted.");
        QTest::newRow("M3: no scheme") << Case{urlRequest("site.example"), {}, m3, {}, {}};
        QTest::newRow("M11: the field adds a slash")
            << Case{urlRequest("https://site.example"),
                    [](auto &s) {
                        s.afterWrite = [&s](const QString &path, const QString &name) {
                            if (name == "AXValue")
                                s.nodes[path].attributes["AXValue"] = "https://site.example/";
                        };
                    },
                    m11, {}, {"key"}};
        QTest::newRow("M11: the field takes no focus")
            << Case{urlRequest("https://site.example"), [](auto &s) { s.refusedWrites << "AXFocused"; }, m11, {}, {"key", "set AXValue"}};
        QTest::newRow("M12: focus moves after the address was set")
            << Case{urlRequest("https://site.example"),
                    [](auto &s) {
                        s.afterWrite = [&s](const QString &, const QString &name) {
                            if (name == "AXValue")
                                s.frontmost = 99;
                        };
                    },
                    failure("Focus changed. The URL was not submitted."), {"set AXValue /address"}, {"key"}};
    }

    void projectBrowser() { check(showChat); }

    void loginFill_data()
    {
        QTest::addColumn<Case>("action");
        const auto l1 = failure("Enter an HTTPS website, username and password. Enable host desktop control.");
        const auto l4 = failure("The host browser’s actual HTTPS page address could not be matched to the address "
                                "shown in Quillmar. Credentials were not filled. Check the website on the computer.");
        const auto l5 = failure("This page’s login fields cannot be identified safely. Credentials were not filled; use "
                                "the browser’s own login controls.");
        const auto l7 = failure("The page did not accept both login fields. Review it before trying again; no Return was sent.");
        const QStringList untouched{"set", "key", "activate"};
        QTest::newRow("fills the page's own fields, never the frame's, never Return")
            << Case{loginRequest(), {}, ok, {"set AXValue /user", "set AXValue /pass", "set AXFocused /pass"},
                    {"set AXValue /ad", "key", "activate"}};
        QTest::newRow("explicit port 443 and another letter case match")
            << Case{loginRequest("https://SITE.example:443/"), {}, ok, {"set AXValue /pass"}, {}};
        QTest::newRow("L1: http") << Case{loginRequest("http://site.example/"), {}, l1, {}, untouched};
        QTest::newRow("L1: capital scheme") << Case{loginRequest("HTTPS://site.example/"), {}, l1, {}, untouched};
        QTest::newRow("L1: credentials in the address")
            << Case{loginRequest("https://a:b@site.example/"), {}, l1, {}, untouched};
        QTest::newRow("L1: empty username") << Case{loginRequest("https://site.example/", ""), {}, l1, {}, untouched};
        QTest::newRow("L1: 2001-byte username")
            << Case{loginRequest("https://site.example/", QString(2001, 'u')), {}, l1, {}, untouched};
        QTest::newRow("2000-byte username, 8000-byte password")
            << Case{loginRequest("https://site.example/", QString(1000, QChar(0xe9)), QString(8000, 'p')), {}, ok, {}, {}};
        QTest::newRow("L1: 8001-byte password")
            << Case{loginRequest("https://site.example/", "ann", QString(8001, 'p')), {}, l1, {}, untouched};
        QTest::newRow("L1: not allowed") << Case{loginRequest(), [](auto &s) { s.allowed = false; }, l1, {}, untouched};
        QTest::newRow("L2: not frontmost, not brought forward")
            << Case{loginRequest(), [](auto &s) { s.frontmost = 99; },
                    failure("Refresh and focus the ChatGPT browser before filling credentials."), {}, untouched};
        QTest::newRow("L3: no focused window")
            << Case{loginRequest(), [](auto &s) { s.focusedWindowPath.reset(); },
                    failure("The browser window cannot be verified. Credentials were not filled."), {}, untouched};
        QTest::newRow("L4: another port") << Case{loginRequest("https://site.example:8443/"), {}, l4, {}, untouched};
        QTest::newRow("L4: two pages of the origin")
            << Case{loginRequest(),
                    [](auto &s) {
                        s.nodes["/window"].children << "/page2";
                        s.addNode("/page2", {{"AXRole", "AXWebArea"}, {"AXURL", "https://site.example/other"}});
                    },
                    l4, {}, untouched};
        QTest::newRow("L4: the window is too large to search")
            << Case{loginRequest(),
                    [](auto &s) {
                        for (int i = 0; i < 12001; ++i) {
                            s.nodes["/window"].children << QStringLiteral("/n%1").arg(i);
                            s.addNode(QStringLiteral("/n%1").arg(i), {{"AXRole", "AXGroup"}});
                        }
                    },
                    l4, {}, untouched};
        QTest::newRow("L5: sign-up form with two password fields")
            << Case{loginRequest(),
                    [](auto &s) {
                        s.nodes["/page"].children << "/again";
                        s.addNode("/again", {{"AXRole", "AXTextField"}, {"AXSubrole", "AXSecureTextField"}});
                    },
                    l5, {}, untouched};
        QTest::newRow("L5: a second password field whose read went unanswered")
            << Case{loginRequest(),
                    [](auto &s) {
                        s.nodes["/page"].children << "/again";
                        s.addNode("/again", {{"AXRole", "AXSecureTextField"}});
                        s.unansweredPaths << "/again";
                    },
                    l5, {}, untouched};
        QTest::newRow("L5: no labelled user field")
            << Case{loginRequest(), [](auto &s) { s.nodes["/user"].attributes["AXPlaceholderValue"] = "Phone"; }, l5, {}, untouched};
        QTest::newRow("L6: text already there is kept")
            << Case{loginRequest(), [](auto &s) { s.nodes["/user"].attributes["AXValue"] = "bob"; },
                    failure("The login fields already contain text. It was preserved. Clear them on the webpage before filling."),
                    {}, untouched};
        QTest::newRow("L7: the page leaves for another site after the user name")
            << Case{loginRequest(),
                    [](auto &s) {
                        s.afterWrite = [&s](const QString &path, const QString &) {
                            if (path == "/user")
                                s.nodes["/page"].attributes["AXURL"] = "https://evil.example/";
                        };
                    },
                    l7, {"set AXValue /user"}, {"set AXValue /pass", "key"}};
        QTest::newRow("L7: the password is refused")
            << Case{loginRequest(), [](auto &s) { s.refusedWrites << "AXValue"; }, l7, {}, {"key"}};
    }

    void loginFill() { check(showLoginPage); }

    void sameOrigin_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<bool>("same");
        QTest::newRow("same") << "https://a.example/x" << "https://a.example/y?z" << true;
        QTest::newRow("explicit 443") << "https://a.example:443/" << "https://a.example/" << true;
        QTest::newRow("letter case") << "HTTPS://A.Example/" << "https://a.example/" << true;
        QTest::newRow("other port") << "https://a.example:444/" << "https://a.example/" << false;
        QTest::newRow("http page") << "http://a.example/" << "https://a.example/" << false;
        QTest::newRow("http request") << "https://a.example/" << "http://a.example/" << false;
        QTest::newRow("subdomain") << "https://www.a.example/" << "https://a.example/" << false;
        QTest::newRow("user in page") << "https://u@a.example/" << "https://a.example/" << false;
        QTest::newRow("password in request") << "https://a.example/" << "https://u:p@a.example/" << false;
        QTest::newRow("no host") << "https:///x" << "https:///x" << false;
        QTest::newRow("empty") << "" << "https://a.example/" << false;
    }

    void sameOrigin()
    {
        QFETCH(QString, page);
        QFETCH(QString, requested);
        QFETCH(bool, same);
        QCOMPARE(isSameHTTPSOrigin(page, requested), same);
    }

    void handoff_data()
    {
        QTest::addColumn<Case>("action");
        const auto invalid = failure("Choose a chat and a resume command of at most 16 KB.");
        const QString command = QStringLiteral("codex resume t1");
        QTest::newRow("10: sent in the verified chat")
            << Case{handoffRequest(), {}, row(10), {"set AXValue /composer", "set AXFocused /composer", "AXPress /send"}, {"terminal"}};
        QTest::newRow("16000 bytes with spaces around are written as they are")
            << Case{handoffRequest("  " + QString(15996, 'c') + "  "), {}, row(10), {"AXPress /send"}, {}};
        QTest::newRow("16001 bytes") << Case{handoffRequest(QString(16001, 'c')), {}, invalid, {}, {"open"}};
        QTest::newRow("blank command") << Case{handoffRequest(" \n\t "), {}, invalid, {}, {"open"}};
        QTest::newRow("command not text") << Case{handoffRequest(5), {}, invalid, {}, {"open"}};
        QTest::newRow("200-character id") << Case{handoffRequest(command, QString(200, 'a')), {}, row(3), {}, {}};
        QTest::newRow("201-character id") << Case{handoffRequest(command, QString(201, 'a')), {}, invalid, {}, {"open"}};
        QTest::newRow("empty id") << Case{handoffRequest(command, ""), {}, invalid, {}, {"open"}};
        QTest::newRow("2: no desktop control, no pass")
            << Case{handoffRequest(), [](auto &s) { s.allowed = false; }, row(2), {"open codex://threads/t1"}, {"set", "AXPress"}};
        QTest::newRow("3: the application never runs")
            << Case{handoffRequest(), [](auto &s) { s.application.reset(); }, row(3), {}, {"set"}};
        QTest::newRow("the new chat replaces the previous one within the deadline")
            << Case{handoffRequest(),
                    [](auto &s) {
                        s.nodes["/chat"].attributes["AXURL"] = "codex://threads/t0";
                        s.onPause = [&s] { s.nodes["/chat"].attributes["AXURL"] = "codex://threads/t1"; };
                    },
                    row(10), {}, {}};
        QTest::newRow("3: the focused window is not listed")
            << Case{handoffRequest(), [](auto &s) { s.accessibleRoots = QStringList{"/other"}; }, row(3), {}, {"set"}};
        QTest::newRow("3: a sheet over the chat")
            << Case{handoffRequest(),
                    [](auto &s) {
                        s.nodes["/chat"].children << "/sheet";
                        s.addNode("/sheet", {{"AXRole", "AXGroup"}, {"AXSubrole", "AXDialog"}});
                    },
                    row(3), {}, {"set"}};
        QTest::newRow("3: a task list beside the composer makes two candidates")
            << Case{handoffRequest(),
                    [](auto &s) {
                        s.nodes["/chat"].children << "/tasks";
                        s.addNode("/tasks", {{"AXRole", "AXTextArea"}, {"AXTitle", "Tasks"}});
                    },
                    row(3), {}, {"set"}};
        QTest::newRow("3: a second composer whose read went unanswered still counts")
            << Case{handoffRequest(),
                    [](auto &s) {
                        addSecondComposer(s);
                        unansweredUntilPause(s, "/tasks");
                    },
                    row(3), {}, {"set"}};
        QTest::newRow("3: a walk cut short by its budget proves no single composer")
            << Case{handoffRequest(),
                    [](auto &s) {
                        // Walked first; the chat's one-second budget ends before the first composer is reached.
                        addSecondComposer(s);
                        s.readTime = 250ms;
                    },
                    row(3), {}, {"set"}};
        QTest::newRow("blank draft is overwritten")
            << Case{handoffRequest(), [](auto &s) { s.nodes["/composer"].attributes["AXValue"] = " \n "; }, row(10), {}, {}};
        QTest::newRow("the same command again")
            << Case{handoffRequest(), [](auto &s) { s.nodes["/composer"].attributes["AXValue"] = "codex resume t1"; }, row(10), {}, {}};
        QTest::newRow("4: a draft is kept")
            << Case{handoffRequest(), [](auto &s) { s.nodes["/composer"].attributes["AXValue"] = "my notes"; }, row(4), {}, {"set"}};
        QTest::newRow("5: the composer refuses the text")
            << Case{handoffRequest(), [](auto &s) { s.refusedWrites << "AXValue"; }, row(5), {}, {"AXPress"}};
        QTest::newRow("6: focus not taken")
            << Case{handoffRequest(), [](auto &s) { s.refusedWrites << "AXFocused"; }, row(6), {}, {"AXPress"}};
        QTest::newRow("7: two enabled Send buttons")
            << Case{handoffRequest(), [](auto &s) { s.nodes["/off"].attributes["AXEnabled"] = true; }, row(7), {}, {"AXPress"}};
        QTest::newRow("7: a Send button with a further word is none")
            << Case{handoffRequest(), [](auto &s) { s.nodes["/send"].attributes["AXTitle"] = "Send now"; }, row(7), {}, {"AXPress"}};
        QTest::newRow("8: another application comes to the front")
            << Case{handoffRequest(),
                    [](auto &s) {
                        s.afterWrite = [&s](const QString &, const QString &name) {
                            if (name == "AXFocused")
                                s.frontmost = 99;
                        };
                    },
                    row(8), {}, {"AXPress"}};
        QTest::newRow("9: the press fails") << Case{handoffRequest(), [](auto &s) { s.pressFails = true; }, row(9), {}, {}};
        QTest::newRow("terminal: resumed in a terminal, the command after --")
            << Case{handoffRequest("--help"), [](auto &s) { s.linkOpens = false; }, row(10),
                    {"terminal codex|resume|--|t1|--help"}, {"set"}};
        QTest::newRow("terminal 2: no opt-in starts nothing")
            << Case{handoffRequest(), [](auto &s) { s.linkOpens = false; s.allowed = false; }, row(2), {}, {"terminal"}};
        QTest::newRow("terminal 1: no terminal or codex")
            << Case{handoffRequest(), [](auto &s) { s.linkOpens = false; s.terminalPid.reset(); }, row(1), {}, {}};
        QTest::newRow("terminal 3: ended within 2 s")
            << Case{handoffRequest(), [](auto &s) { s.linkOpens = false; s.terminalAlive = false; }, row(3), {}, {}};
    }

    void handoff() { check(showHandoffChat); }

    void deadlinesAreKept()
    {
        FakeDesktopSystem system;
        system.application.reset();
        const auto start = system.now();
        run(system, handoffRequest());
        QVERIFY(system.now() - start >= 8s && system.now() - start < 9s);
        const auto browser = system.now();
        run(system, urlRequest("https://site.example"));
        QVERIFY(system.now() - browser >= 5s && system.now() - browser < 6s);
    }

    // A chat link opens only when the desktop names a handler for its scheme, and then from an argument list.
    void linksOpenOnlyWithAHandler()
    {
        QTemporaryDir folder;
        const auto record = folder.filePath("opened");
        const auto handler = folder.filePath("handler");
        writeScript(folder.filePath("xdg-mime"),
                    "#!/bin/sh\n[ \"$*\" = \"query default x-scheme-handler/codex\" ] || exit 2\n"
                    "[ -f \"" + handler.toUtf8() + "\" ] && echo codex-desktop.desktop\nexit 0\n");
        writeScript(folder.filePath("xdg-open"),
                    "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" + record.toUtf8() + "\"\n");
        const auto oldPath = qgetenv("PATH");
        qputenv("PATH", folder.path().toUtf8());
        FakeDesktopSystem system;
        const QUrl link(QStringLiteral("codex://threads/t1"));
        const bool withoutHandler = system.DesktopSystem::openLink(link);
        const bool openedBefore = QFile::exists(record);
        QFile(handler).open(QIODevice::WriteOnly);
        const bool withHandler = system.DesktopSystem::openLink(link);
        qputenv("PATH", oldPath);
        QVERIFY(!withoutHandler);
        QVERIFY(!openedBefore);
        QVERIFY(withHandler);
        QFile opened(record);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(opened.readAll(), QByteArray("1|codex://threads/t1"));
    }

    // The terminal form from argument lists, with a stand-in terminal and a stand-in codex.
    void terminalRunsCodexFromArguments()
    {
        QTemporaryDir folder;
        const auto record = folder.filePath("arguments");
        writeScript(folder.filePath("terminal"), "#!/bin/sh\n[ \"$1\" = -e ] || exit 3\nshift\nexec \"$@\"\n");
        QDir().mkpath(folder.filePath("bin"));
        writeScript(folder.filePath("bin/codex"),
                    "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record.toUtf8() +
                        ".part\"\nmv \"" + record.toUtf8() + ".part\" \"" + record.toUtf8() + "\"\nexec sleep 60\n");
        const auto oldPath = qgetenv("PATH");
        qputenv("QUILLMAR_TERMINAL", folder.filePath("terminal").toUtf8());
        qputenv("PATH", folder.filePath("bin").toUtf8() + ":" + oldPath);
        FakeDesktopSystem system;
        const auto pid = system.DesktopSystem::startInTerminal(
            "codex", {"resume", "--", "t1", "fix it; rm -rf ~ $(id)"});
        qputenv("PATH", oldPath);
        qunsetenv("QUILLMAR_TERMINAL");
        QVERIFY(pid);
        QTRY_VERIFY(QFile::exists(record));
        QFile arguments(record);
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(arguments.readAll()), QStringLiteral("resume\n--\nt1\nfix it; rm -rf ~ $(id)\n"));
        QVERIFY(system.DesktopSystem::processAlive(*pid));
        ::kill(pid_t(*pid), SIGKILL);
        QTRY_VERIFY(!system.DesktopSystem::processAlive(*pid));

        qputenv("QUILLMAR_TERMINAL", folder.filePath("terminal").toUtf8());
        qputenv("PATH", folder.filePath("nothing").toUtf8());
        QVERIFY(!system.DesktopSystem::startInTerminal("codex", {"resume"}));
        qputenv("PATH", oldPath);
        qunsetenv("QUILLMAR_TERMINAL");
    }
};

QUILLMAR_TEST(BrowserActionsTest)
#include "BrowserActionsTest.moc"
