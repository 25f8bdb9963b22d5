#include "DesktopControl/ElementAccess.h"

#include "FakeDesktopSystem.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
const AccessibleElement node = FakeDesktopSystem::element(QStringLiteral("/node"));
} // namespace

class ElementAccessTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void attributesReadAsText()
    {
        FakeDesktopSystem system;
        system.addNode("/node", {{"AXTitle", "Send"},
                                 {"AXValue", 12},
                                 {"AXURL", QUrl("https://chatgpt.com/c/1?a=b c")},
                                 {"AXDescription", ""}});
        QCOMPARE(DesktopControl::stringAttribute(system, node, "AXTitle"), QStringLiteral("Send"));
        QCOMPARE(DesktopControl::stringAttribute(system, node, "AXValue"), QString());
        QCOMPARE(DesktopControl::stringAttribute(system, node, "AXURL"),
                 QStringLiteral("https://chatgpt.com/c/1?a=b%20c"));
        QCOMPARE(DesktopControl::stringAttribute(system, node, "AXHelp"), QString());
        QCOMPARE(DesktopControl::stringAttribute(system, FakeDesktopSystem::element("/gone"), "AXTitle"), QString());
    }

    void webPagesOfOtherSitesAreLeftOut()
    {
        FakeDesktopSystem system;
        system.addNode("/window", {{"AXRole", "AXWindow"}}, {"/ours", "/foreign", "/local", "/blank", "/tab"});
        system.addNode("/ours", {{"AXRole", "AXWebArea"}, {"AXURL", QUrl("https://chatgpt.com/c/1")}}, {"/ours/b"});
        system.addNode("/ours/b", {{"AXRole", "AXButton"}});
        system.addNode("/foreign", {{"AXRole", "AXWebArea"}, {"AXURL", "https://example.org/"}}, {"/foreign/b"});
        system.addNode("/foreign/b", {{"AXRole", "AXButton"}, {"AXTitle", "browser"}});
        system.addNode("/local", {{"AXRole", "AXWebArea"}, {"AXURL", "file:///tmp/a.html"}}, {"/local/b"});
        system.addNode("/local/b", {{"AXRole", "AXButton"}});
        system.addNode("/blank", {{"AXRole", "AXWebArea"}}, {"/blank/b"});
        system.addNode("/blank/b", {{"AXRole", "AXButton"}});
        system.addNode("/tab", {{"AXRole", "AXButton"}});
        QStringList paths;
        bool complete = false;
        for (const auto &element : DesktopControl::trustedElements(system, FakeDesktopSystem::element("/window"),
                                                                   system.now() + 1s, &complete))
            paths << element.path;
        QCOMPARE(paths,
                 (QStringList{"/window", "/tab", "/blank", "/blank/b", "/local", "/local/b", "/ours", "/ours/b"}));
        QVERIFY(complete); // the foreign page is left out, not unwalked
    }

    void walksAreBounded()
    {
        FakeDesktopSystem system;
        QStringList children;
        for (int index = 0; index < 12005; ++index)
            children << system.addNode(QStringLiteral("/n%1").arg(index), {{"AXRole", "AXGroup"}});
        system.addNode("/window", {}, children);
        const auto root = FakeDesktopSystem::element("/window");
        bool complete = true;
        QCOMPARE(DesktopControl::trustedElements(system, root, system.now() + 1h, &complete).size(), 12000);
        QVERIFY(!complete);
        complete = true;
        QCOMPARE(DesktopControl::trustedElements(system, root, system.now(), &complete).size(), 0);
        QVERIFY(!complete);

        // Exactly at the limit, with nothing left over, the walk is whole.
        system.nodes["/window"].children = children.mid(0, 11999);
        QCOMPARE(DesktopControl::trustedElements(system, root, system.now() + 1h, &complete).size(), 12000);
        QVERIFY(complete);
    }

    void controlTests_data()
    {
        QTest::addColumn<QVariantHash>("attributes");
        QTest::addColumn<bool>("newTab");
        QTest::addColumn<bool>("browserButton");
        QTest::addColumn<bool>("addressField");
        QTest::newRow("New tab in capitals, enabled unreadable")
            << QVariantHash{{"AXRole", "AXButton"}, {"AXTitle", "NEW TAB"}} << true << false << false;
        QTest::newRow("disabled new tab")
            << QVariantHash{{"AXRole", "AXButton"}, {"AXTitle", "New tab"}, {"AXEnabled", false}} << false << false
            << false;
        QTest::newRow("browser by help text")
            << QVariantHash{{"AXRole", "AXButton"}, {"AXHelp", "Open Browser"}} << false << true << false;
        QTest::newRow("a browser word among others")
            << QVariantHash{{"AXRole", "AXButton"}, {"AXTitle", "Open browser settings"}} << false << false << false;
        QTest::newRow("new browser tab is both")
            << QVariantHash{{"AXRole", "AXButton"}, {"AXTitle", "New browser tab"}} << true << true << false;
        QTest::newRow("address field by placeholder")
            << QVariantHash{{"AXRole", "AXTextField"}, {"AXPlaceholderValue", "Search or enter address"}} << false
            << false << true;
        QTest::newRow("a button with that placeholder")
            << QVariantHash{{"AXRole", "AXButton"}, {"AXPlaceholderValue", "Search or enter address"}} << false << false
            << false;
        QTest::newRow("placeholder is no button label")
            << QVariantHash{{"AXRole", "AXButton"}, {"AXPlaceholderValue", "new tab"}} << false << false << false;
    }

    void controlTests()
    {
        QFETCH(QVariantHash, attributes);
        QFETCH(bool, newTab);
        QFETCH(bool, browserButton);
        QFETCH(bool, addressField);
        FakeDesktopSystem system;
        system.addNode("/node", attributes);
        QCOMPARE(DesktopControl::isNewTabButton(system, node), newTab);
        QCOMPARE(DesktopControl::isBrowserControl(system, node, true), browserButton);
        QCOMPARE(DesktopControl::isBrowserControl(system, node, false), addressField);
    }

    void threadLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("thread");
        QTest::addColumn<bool>("names");
        QTest::newRow("codex link") << "codex://threads/t-1"
                                    << "t-1" << true;
        QTest::newRow("codex link, trailing slash") << "codex://threads/t-1/"
                                                    << "t-1" << true;
        QTest::newRow("codex link, further part") << "codex://threads/t-1/x"
                                                  << "t-1" << false;
        QTest::newRow("codex link, no id") << "codex://threads/"
                                           << "t-1" << false;
        QTest::newRow("ChatGPT threads") << "https://chatgpt.com/codex/threads/t-1"
                                         << "t-1" << true;
        QTest::newRow("ChatGPT thread") << "https://chatgpt.com/thread/t-1"
                                        << "t-1" << true;
        QTest::newRow("another host") << "https://example.com/threads/t-1"
                                      << "t-1" << false;
        QTest::newRow("plain http") << "http://chatgpt.com/threads/t-1"
                                    << "t-1" << false;
        QTest::newRow("another id") << "https://chatgpt.com/threads/t-12"
                                    << "t-1" << false;
        QTest::newRow("empty id") << "codex://threads/"
                                  << "" << false;
    }

    void threadLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, thread);
        QFETCH(bool, names);
        QCOMPARE(isThreadLink(link, thread, std::nullopt), names);
    }

    void fileLinksMustLieInTheFolder()
    {
        QTemporaryDir root;
        QDir(root.path()).mkpath("Contents/threads");
        QDir(root.path()).mkpath("elsewhere/threads");
        for (const auto *file : {"Contents/threads/t-1", "elsewhere/threads/t-1"}) {
            QFile touch(root.filePath(file));
            QVERIFY(touch.open(QIODevice::WriteOnly));
        }
        const auto folder = root.filePath("Contents");
        const auto link = [&](const QString &path) { return QUrl::fromLocalFile(root.filePath(path)).toString(); };
        QVERIFY(isThreadLink(link("Contents/threads/t-1"), "t-1", folder));
        QVERIFY(!isThreadLink(link("Contents/threads/t-1"), "t-1", std::nullopt));
        QVERIFY(!isThreadLink(link("elsewhere/threads/t-1"), "t-1", folder));
        QVERIFY(!isThreadLink(link("Contents/../elsewhere/threads/t-1"), "t-1", folder));
    }
};

QUILLMAR_TEST(ElementAccessTest)
#include "ElementAccessTest.moc"
