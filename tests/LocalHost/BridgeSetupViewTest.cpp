#include "LocalHost/BridgeSetupView.h"

#include "Kit/Theme.h"
#include "LocalHost/BridgeInstaller.h"
#include "LocalHostFixtures.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace LocalHostFixtures;

class BridgeSetupViewTest : public QObject
{
    Q_OBJECT

    QString m_resources;
    QString m_home;
    std::unique_ptr<LocalBridgeController> m_controller;
    int m_starts = 0;

    // A set-up view whose installer runs a script that waits for a "go" file before it finishes.
    std::unique_ptr<BridgeSetupView> view()
    {
        auto view = std::make_unique<BridgeSetupView>();
        auto *installer = view->installer();
        installer->setResourceFolder(m_resources);
        installer->setController(m_controller.get());
        installer->setDeveloperFolders({});
        installer->setStartLocalBridge([this]() -> QCoro::Task<void> {
            ++m_starts;
            co_return;
        });
        return view;
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        HostLayout::forgetCurrent();
        m_resources = TestEnvironment::current()->home() + QStringLiteral("/resources");
        m_home = testLayout().home;
        QVERIFY(writeFile(m_resources + QStringLiteral("/Bridge/server.py"), "# bridge\n"));
        QVERIFY(writeFile(m_resources + QLatin1Char('/') + QLatin1String(BridgeInstaller::portableScript),
                          "#!/bin/sh\nmkdir -p \"$QUILLMAR_BRIDGE_HOME/.state\"\n"
                          "while [ ! -f \"$QUILLMAR_BRIDGE_HOME/go\" ]; do sleep 0.05; done\n"
                          "echo 'Installed <b>here</b>.'\n"
                          "echo token > \"$QUILLMAR_BRIDGE_HOME/.state/pairing-token\"\n"));
        ControllerSetup setup;
        setup.port = freePort();
        m_controller = makeController(setup);
        m_starts = 0;
    }

    void cleanup()
    {
        m_controller.reset();
        HostLayout::forgetCurrent();
    }

    void theButtonFollowsTheInstallation()
    {
        auto setup = view();
        auto *button = setup->findChild<QPushButton *>(QStringLiteral("installButton"));
        auto *progress = setup->findChild<QProgressBar *>(QStringLiteral("progress"));
        auto *message = setup->findChild<QPlainTextEdit *>(QStringLiteral("installerMessage"));
        auto *installed = setup->findChild<QLabel *>(QStringLiteral("installed"));
        QVERIFY(button && progress && message && installed);

        // Before the first run nothing shows below the explanation.
        QCOMPARE(button->text(), QStringLiteral("Install / update bridge"));
        QVERIFY(button->isEnabled());
        QVERIFY(progress->isHidden());
        QVERIFY(message->isHidden());
        QVERIFY(installed->isHidden());
        QVERIFY(setup->findChild<QLabel *>(QStringLiteral("explanation"))
                    ->text()
                    .contains(QStringLiteral("~/.local/share/Quillmar/Host")));

        button->click();
        QCOMPARE(button->text(), QStringLiteral("Setting up bridge…"));
        QVERIFY(!button->isEnabled());
        QVERIFY(!progress->isHidden());
        QCOMPARE(message->toPlainText(), QStringLiteral("Installing the bridge and checking Tailscale…"));

        QVERIFY(writeFile(m_home + QStringLiteral("/go"), ""));
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 30000);
        QCOMPARE(button->text(), QStringLiteral("Install / update bridge"));
        QVERIFY(progress->isHidden());
        QVERIFY(!message->isHidden());
        // The script's output is shown as it is, scrolls, and can be selected and copied; a finished
        // installation says so and is not drawn in the warning colour.
        QVERIFY(message->toPlainText().startsWith(QStringLiteral("Installed <b>here</b>.\n")));
        QVERIFY(message->isReadOnly());
        QVERIFY(message->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(message->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);
        QVERIFY(!installed->isHidden());
        QVERIFY(message->palette().color(QPalette::Text) != Theme::warningColor());
        QCOMPARE(m_starts, 1);
    }

    void aMissingScriptIsReported()
    {
        QVERIFY(QFile::remove(m_resources + QLatin1Char('/') + QLatin1String(BridgeInstaller::portableScript)));
        auto setup = view();
        setup->findChild<QPushButton *>(QStringLiteral("installButton"))->click();
        auto *message = setup->findChild<QPlainTextEdit *>(QStringLiteral("installerMessage"));
        QTRY_COMPARE(message->toPlainText(),
                     QStringLiteral("The app’s bridge installer is missing. Install the latest Quillmar."));
        QVERIFY(!message->isHidden());
        QCOMPARE(message->palette().color(QPalette::Text), Theme::warningColor());
        QVERIFY(setup->findChild<QLabel *>(QStringLiteral("installed"))->isHidden());
    }

    // Once installed, the sheet names the agent that answers and follows it: here the real agent,
    // first without an account, then signed in.
    void theSheetNamesTheAgentThatAnswers()
    {
        const QString signedOut =
            QStringLiteral("Codex is not signed in on this computer. Run “codex login” in a terminal, then try again.");
        ScriptedLocalBridge bridge;
        bridge.up = true;
        bridge.health.insert(QStringLiteral("agent"), QStringLiteral("codex"));
        bridge.health.insert(QStringLiteral("agentSignedIn"), false);
        bridge.health.insert(QStringLiteral("agentReason"), signedOut);
        m_controller = bridge.controller();
        auto setup = view();
        setup->show();
        auto *note = setup->findChild<QLabel *>(QStringLiteral("agentNote"));
        QVERIFY(note);
        QVERIFY(note->isHidden());

        QVERIFY(writeFile(m_home + QStringLiteral("/go"), ""));
        setup->findChild<QPushButton *>(QStringLiteral("installButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!setup->installer()->working(), 30000);
        QVERIFY(setup->findChild<QLabel *>(QStringLiteral("installed"))->isVisible());
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), signedOut);

        bridge.health.insert(QStringLiteral("agentSignedIn"), true);
        bridge.health.remove(QStringLiteral("agentReason"));
        QVERIFY(!finish(m_controller->refreshStatus()).failure);
        QCOMPARE(note->text(), QStringLiteral("The Codex agent answers."));
    }

    void closingThePanelDoesNotCancelTheInstallation()
    {
        auto setup = view();
        QPointer<BridgeInstaller> installer = setup->installer();
        setup->findChild<QPushButton *>(QStringLiteral("installButton"))->click();
        QVERIFY(installer->working());
        setup.reset();
        QVERIFY(installer);

        QVERIFY(writeFile(m_home + QStringLiteral("/go"), ""));
        QTRY_COMPARE_WITH_TIMEOUT(m_starts, 1, 30000);
        // Once finished, the installer goes too.
        QTRY_VERIFY(!installer);
    }

    void eachPanelHasItsOwnInstaller()
    {
        auto first = view();
        auto second = view();
        QVERIFY(first->installer() != second->installer());
        QPointer<BridgeInstaller> idle = first->installer();
        first.reset();
        QVERIFY(!idle);
    }
};

QUILLMAR_TEST(BridgeSetupViewTest)
#include "BridgeSetupViewTest.moc"
