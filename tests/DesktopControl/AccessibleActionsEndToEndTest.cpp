// The browser, login and hand-off actions of the program's "--codex-ui" mode, run against a window whose
// accessible objects are scripted and served on a real accessibility bus, with a "codex" link handler set
// up in the test's own XDG folders.

#include "DesktopTestWindow.h"
#include "Platform/UserDefaults.h"
#include "DesktopSession.h"
#include "PrivateSessionBus.h"
#include "TestRegistry.h"
#include "XvfbDisplay.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
const QString threadId = QStringLiteral("thread-7_A");
const QString chatLink = QStringLiteral("codex://threads/thread-7_A");

// Scripted accessible objects, as the window serves them.
QJsonObject node(const QString &role, const QJsonObject &fields, const QJsonArray &children = {})
{
    auto object = fields;
    object.insert(QStringLiteral("role"), role);
    if (!children.isEmpty())
        object.insert(QStringLiteral("children"), children);
    return object;
}

QJsonObject tree(const QJsonArray &windowContents)
{
    const auto window = node(QStringLiteral("frame"),
                             {{"name", "Codex"}, {"states", QJsonArray{"enabled", "active", "showing"}}}, windowContents);
    return {{"windows", QJsonArray{window}}};
}

QJsonObject chatView(const QString &id, const QJsonArray &contents)
{
    return node(QStringLiteral("document web"), {{"url", QStringLiteral("codex://threads/") + id}}, contents);
}

QJsonObject webPage(const QString &url, const QJsonArray &contents)
{
    return node(QStringLiteral("document web"), {{"url", url}}, contents);
}

QJsonObject button(const QString &name, const QString &key)
{
    return node(QStringLiteral("push button"), {{"name", name}, {"key", key}});
}

QJsonObject addressField(const QJsonObject &extra = {})
{
    QJsonObject fields{{"placeholder", "Search or enter address"}, {"key", "address"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        fields.insert(it.key(), it.value());
    return node(QStringLiteral("entry"), fields);
}

QJsonObject composer(const QString &text = {})
{
    return node(QStringLiteral("entry"),
                {{"name", "Message Codex"},
                 {"key", "composer"},
                 {"text", text},
                 {"states", QJsonArray{"enabled", "focusable", "editable", "multi-line"}}});
}

QJsonObject userField(const QString &text = {})
{
    return node(QStringLiteral("entry"), {{"placeholder", "Email address"}, {"key", "user"}, {"text", text}});
}

QJsonObject passwordField()
{
    return node(QStringLiteral("password text"), {{"name", "Password"}, {"key", "password"}});
}

QString written(const QString &key, const QString &text)
{
    return QStringLiteral("write %1 %2").arg(key, QString::fromLatin1(text.toUtf8().toHex()));
}

bool save(const QString &path, const QJsonObject &object)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(object).toJson()) > 0 && file.commit();
}

const QString noChat = QStringLiteral("ChatGPT opened, but its active chat could not be verified. No command was sent. "
                                      "Paste the reviewed resume command into the intended chat and press Send.");
const QString noAddressBar = QStringLiteral("Quillmar could not verify this project’s browser address bar. Use the "
                                            "live view to click its address bar, type the URL, then press Return.");
} // namespace

class AccessibleActionsEndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<XvfbDisplay> m_display;
    std::unique_ptr<PrivateSessionBus> m_bus;
    QTemporaryDir m_folder;

    QString path(const QString &name) const { return m_folder.filePath(name); }

    CodexUIRun run(const QJsonObject &request) { return runCodexUI(*m_display, *m_bus, request); }

    // Starts the scripted window on `shown`; the link handler swaps in `afterOpen` when one is given.
    std::unique_ptr<DesktopTestWindow> start(const QJsonObject &shown, const QJsonObject &afterOpen = {})
    {
        QFile::remove(path(QStringLiteral("opened")));
        QFile::remove(path(QStringLiteral("after-open.json")));
        if (!afterOpen.isEmpty() && !save(path(QStringLiteral("after-open.json")), afterOpen))
            return nullptr;
        if (!save(path(QStringLiteral("tree.json")), shown))
            return nullptr;
        auto window = std::make_unique<DesktopTestWindow>(
            m_display->name(), QStringList{QStringLiteral("--tree"), path(QStringLiteral("tree.json"))},
            m_bus->address());
        window->waitShown();
        return window;
    }

    QStringList opened() const
    {
        QFile file(path(QStringLiteral("opened")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static QStringList actions(DesktopTestWindow &window)
    {
        QStringList found;
        for (const auto &line : window.lines()) {
            if (line.startsWith(QLatin1String("write ")) || line.startsWith(QLatin1String("press ")) ||
                line.startsWith(QLatin1String("focus ")) || line.startsWith(QLatin1String("key ")))
                found << line;
        }
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (const auto skipped = startDesktopSession(m_display, m_bus))
            QSKIP(qPrintable(*skipped));
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
            QSKIP("xdg-utils is not installed (scripts/setup installs it).");
        QVERIFY(m_folder.isValid());

        // The "codex" link handler: it notes the link and shows the chat's objects in the window.
        QFile handler(path(QStringLiteral("codex-handler")));
        QVERIFY(handler.open(QIODevice::WriteOnly));
        handler.write(QStringLiteral("#!/bin/sh\n"
                                     "folder='%1'\n"
                                     "printf '%s\\n' \"$1\" >> \"$folder/opened\"\n"
                                     "if [ -f \"$folder/after-open.json\" ]; then\n"
                                     "  cp \"$folder/after-open.json\" \"$folder/tree.part\"\n"
                                     "  mv \"$folder/tree.part\" \"$folder/tree.json\"\n"
                                     "fi\n")
                          .arg(m_folder.path())
                          .toUtf8());
        handler.close();
        QVERIFY(handler.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const auto applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
        QVERIFY(QDir().mkpath(applications));
        QFile entry(applications + QStringLiteral("/quillmar-test-codex.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Codex link stand-in\nExec=%1 %u\n"
                                   "MimeType=x-scheme-handler/codex;\nNoDisplay=true\n")
                        .arg(handler.fileName())
                        .toUtf8());
        entry.close();
        QFile defaults(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"));
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.write("[Default Applications]\nx-scheme-handler/codex=quillmar-test-codex.desktop\n");
        defaults.close();

        QProcess query;
        query.start(QStringLiteral("xdg-mime"), {"query", "default", "x-scheme-handler/codex"});
        QVERIFY(query.waitForFinished(TestWait::hang));
        QCOMPARE(query.readAllStandardOutput().trimmed(), QByteArray("quillmar-test-codex.desktop"));
    }

    void init() { UserDefaults::standard().setBool(QStringLiteral("desktop-control-allowed"), true); }

    void browserOpenPressesTheOpenedChatsBrowserButton()
    {
        // Before the link opens another chat is shown; after it, a foreign page offers a "Browser" button too.
        const auto before = tree({chatView(QStringLiteral("other"), {button(QStringLiteral("Browser"), "stale")})});
        const auto after = tree(
            {chatView(threadId,
                      {button(QStringLiteral("Browser"), "browser"),
                       webPage(QStringLiteral("https://example.org/"), {button(QStringLiteral("Browser"), "foreign")})})});
        auto window = start(before, after);
        QVERIFY(window);
        const auto result = run({{"action", "browser-open"}, {"threadId", threadId}});
        QCOMPARE(result.reply, (QJsonObject{{"ok", true}}));
        QCOMPARE(opened(), QStringList{chatLink});
        QCOMPARE(actions(*window), QStringList{"press browser"});
    }

    void browserUrl_data()
    {
        QTest::addColumn<QJsonObject>("shown");
        QTest::addColumn<bool>("newTab");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QStringList>("actions");
        const QString url = QStringLiteral("https://example.org/docs?q=1");
        const auto ok = QJsonObject{{"ok", true}};
        const auto enter = QStringList{"focus address", written(QStringLiteral("address"), url), "key Return"};

        QTest::newRow("address entered and submitted")
            << tree({chatView(threadId, {addressField()})}) << false << ok << enter;
        QTest::newRow("new tab pressed first")
            << tree({chatView(threadId, {button(QStringLiteral("New browser tab"), "new tab"), addressField()})}) << true
            << ok << QStringList{"press new tab"} + enter;
        QTest::newRow("a field that rewrites the address gets no Return")
            << tree({chatView(threadId, {addressField({{"rewriteTo", "https://example.org/docs?q=1&from=bar"}})})})
            << false
            << QJsonObject{{"error", "The browser address bar could not be verified. No URL was submitted."}}
            << QStringList{"focus address", written(QStringLiteral("address"), url)};
        QTest::newRow("no new tab button")
            << tree({chatView(threadId, {addressField()})}) << true
            << QJsonObject{{"error", "This project’s New browser tab button could not be verified. No URL was opened; "
                                     "open a new browser tab on the computer first."}}
            << QStringList();
        QTest::newRow("another chat shown") << tree({chatView(QStringLiteral("other"), {addressField()})}) << false
                                            << QJsonObject{{"error", noAddressBar}} << QStringList();
        QTest::newRow("only a foreign page's address field")
            << tree({chatView(threadId, {webPage(QStringLiteral("https://example.org/"), {addressField()})})}) << false
            << QJsonObject{{"error", noAddressBar}} << QStringList();
        QTest::newRow("two address fields")
            << tree({chatView(threadId, {addressField(), addressField({{"key", "second"}})})}) << false
            << QJsonObject{{"error", noAddressBar}} << QStringList();
    }

    void browserUrl()
    {
        QFETCH(QJsonObject, shown);
        QFETCH(bool, newTab);
        QFETCH(QJsonObject, reply);
        QFETCH(QStringList, actions);
        auto window = start(shown);
        QVERIFY(window);
        const auto result = run(
            {{"action", "browser-url"}, {"threadId", threadId}, {"url", "https://example.org/docs?q=1"}, {"newTab", newTab}});
        QCOMPARE(result.reply, reply);
        // The Return key arrives through the window system, after the reply.
        QTRY_COMPARE(this->actions(*window), actions);
        QVERIFY(opened().isEmpty());
    }

    void fillLogin_data()
    {
        QTest::addColumn<QJsonObject>("shown");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");

        const QString page = QStringLiteral("https://login.example.com/signin");
        const auto form = QJsonArray{userField(), passwordField()};
        const auto noPage =
            QStringLiteral("The host browser’s actual HTTPS page address could not be matched to the address shown in "
                           "Quillmar. Credentials were not filled. Check the website on the computer.");
        const auto unidentified = QStringLiteral("This page’s login fields cannot be identified safely. Credentials "
                                                 "were not filled; use the browser’s own login controls.");

        QTest::newRow("filled") << tree({webPage(page, form)}) << page << QString();
        QTest::newRow("explicit default port and host in capitals")
            << tree({webPage(QStringLiteral("https://LOGIN.example.com:443/signin"), form)}) << page << QString();
        QTest::newRow("no page") << tree(form) << page << noPage;
        QTest::newRow("page of another origin")
            << tree({webPage(QStringLiteral("https://login.example.net/signin"), form)}) << page << noPage;
        QTest::newRow("page on another port")
            << tree({webPage(QStringLiteral("https://login.example.com:8443/signin"), form)}) << page << noPage;
        QTest::newRow("two pages of the origin") << tree({webPage(page, form), webPage(page, {})}) << page << noPage;
        QTest::newRow("password field missing") << tree({webPage(page, {userField()})}) << page << unidentified;
        QTest::newRow("two password fields")
            << tree({webPage(page, {userField(), passwordField(), passwordField()})}) << page << unidentified;
        QTest::newRow("fields only in a frame of another origin")
            << tree({webPage(page, {webPage(QStringLiteral("https://id.example.net/"), form)})}) << page
            << unidentified;
        QTest::newRow("user name already typed")
            << tree({webPage(page, {userField(QStringLiteral("someone")), passwordField()})}) << page
            << QStringLiteral("The login fields already contain text. It was preserved. Clear them on the webpage before "
                              "filling.");
    }

    void fillLogin()
    {
        QFETCH(QJsonObject, shown);
        QFETCH(QString, url);
        QFETCH(QString, error);
        const QString username = QStringLiteral("ada@example.com");
        const QString password = QStringLiteral("s3cret pässword");
        auto window = start(shown);
        QVERIFY(window);
        const auto result = run({{"action", "browser-fill-login"}, {"url", url}, {"username", username}, {"password", password}});
        // Both channels: the credentials must appear in neither.
        QVERIFY(!(result.output + result.errors).contains(password.toUtf8()));
        QVERIFY(!(result.output + result.errors).contains(username.toUtf8()));
        if (error.isEmpty()) {
            QCOMPARE(result.reply, (QJsonObject{{"ok", true}}));
            QCOMPARE(actions(*window), (QStringList{written(QStringLiteral("user"), username),
                                                     written(QStringLiteral("password"), password), "focus password"}));
        } else {
            QCOMPARE(result.reply, (QJsonObject{{"error", error}}));
            QCOMPARE(actions(*window), QStringList());
        }
    }

    void fillLoginLeavesABackgroundWindowAlone()
    {
        const QString page = QStringLiteral("https://login.example.com/signin");
        auto window = start(tree({webPage(page, {userField(), passwordField()})}));
        QVERIFY(window);
        DesktopTestWindow other(m_display->name(), {"--class", "Other", "--steal-focus", "--x", "1100", "--width", "500"});
        other.waitShown();
        const auto result = run({{"action", "browser-fill-login"}, {"url", page}, {"username", "ada"}, {"password", "pw"}});
        QCOMPARE(result.reply,
                 (QJsonObject{{"error", "Refresh and focus the ChatGPT browser before filling credentials."}}));
        QCOMPARE(actions(*window), QStringList());
    }

    void handoff_data()
    {
        QTest::addColumn<QJsonObject>("afterOpen");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QStringList>("actions");
        const QString command = QStringLiteral("  codex resume --last\nthen go on ");
        const auto write = written(QStringLiteral("composer"), command);

        QTest::newRow("sent")
            << tree({chatView(threadId, {composer(), button(QStringLiteral("Send"), "send")})})
            << QJsonObject{{"sent", true}, {"manual", false}, {"message", "Resume command sent to the verified ChatGPT chat."}}
            << QStringList{write, "focus composer", "press send"};
        QTest::newRow("a blank composer is overwritten")
            << tree({chatView(threadId, {composer(QStringLiteral(" \n ")), button(QStringLiteral(" SEND "), "send")})})
            << QJsonObject{{"sent", true}, {"manual", false}, {"message", "Resume command sent to the verified ChatGPT chat."}}
            << QStringList{write, "focus composer", "press send"};
        QTest::newRow("draft kept")
            << tree({chatView(threadId, {composer(QStringLiteral("half a thought")), button(QStringLiteral("Send"), "send")})})
            << QJsonObject{{"sent", false},
                           {"manual", true},
                           {"message", "ChatGPT has an existing draft. It was preserved. Review that draft and send the "
                                       "handoff command manually."}}
            << QStringList();
        QTest::newRow("two send buttons")
            << tree({chatView(threadId,
                              {composer(), button(QStringLiteral("Send"), "send"), button(QStringLiteral("Submit"), "submit")})})
            << QJsonObject{{"sent", false},
                           {"manual", true},
                           {"draftPrepared", true},
                           {"message", "Resume command is prepared in ChatGPT. Press Send on the host computer; Quillmar "
                                       "will monitor completion."}}
            << QStringList{write, "focus composer"};
        QTest::newRow("the link shows another chat")
            << tree({chatView(QStringLiteral("other"), {composer(), button(QStringLiteral("Send"), "send")})})
            << QJsonObject{{"sent", false}, {"manual", true}, {"message", noChat}} << QStringList();
    }

    void handoff()
    {
        QFETCH(QJsonObject, afterOpen);
        QFETCH(QJsonObject, reply);
        QFETCH(QStringList, actions);
        const QString command = QStringLiteral("  codex resume --last\nthen go on ");
        // Before the link opens, the window shows no chat at all.
        auto window = start(tree({button(QStringLiteral("Send"), "idle send")}), afterOpen);
        QVERIFY(window);
        const auto result = run({{"action", "handoff-task"}, {"threadId", threadId}, {"command", command}});
        QCOMPARE(result.reply, reply);
        QCOMPARE(opened(), QStringList{chatLink});
        QCOMPARE(this->actions(*window), actions);
    }
};

QUILLMAR_TEST(AccessibleActionsEndToEndTest)
#include "AccessibleActionsEndToEndTest.moc"
