#include "AgentTurn.h"
#include "App/AppComposition.h"
#include "App/ContentView.h"
#include "App/QuillmarApp.h"
#include "App/ScreenRegistry.h"
#include "App/WindowRouter.h"
#include "Approvals/ApprovalsState.h"
#include "Approvals/RequestDiagnosticsView.h"
#include "Approvals/RequestLogModel.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Fleet/BridgeFleet.h"
#include "Fleet/BridgeSettingsView.h"
#include "Fleet/ConnectionView.h"
#include "Kit/NavigationStack.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

namespace {
QPushButton *buttonNamed(QWidget *screen, const QString &text)
{
    for (auto *button : screen->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

QStringList shownMethods(const RequestDiagnosticsView &view)
{
    QStringList methods;
    for (auto *row : view.rowWidgets())
        methods.append(row->findChild<QLabel *>(QStringLiteral("method"))->text());
    return methods;
}
} // namespace

// The request compatibility log reached as a user reaches it, in the real main window.
class RequestLogEndToEndTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this tree.");
        TestEnvironment::current()->renew();
        QuillmarApp::installComponents();
    }

    void cleanup() { ScreenRegistry::current() = ScreenRegistry(); }

    void listsTheRequestsTheAgentSent()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        AppComposition composition;
        QuillmarApp app(composition);
        app.body();
        auto &client = app.firstClient();
        client.setEndpoint(bridge.endpoint());
        client.setToken(bridge.token());
        auto *window = qobject_cast<ContentView *>(app.router().open(WindowID::Main));
        QVERIFY(window);
        QTRY_VERIFY(client.connected());

        wait(client.chats().startThread());
        wait(say(&client, client.chats().selected()->id, QStringLiteral("run ls")));
        QTRY_VERIFY(!client.approvals().pending().isEmpty());

        auto *tabs = window->tabWidget();
        const int bridges = ContentView::indexOfTag(ContentModel::Bridges);
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(bridges).center());
        QCOMPARE(tabs->currentIndex(), bridges);
        auto *settings = window->findChild<BridgeSettingsView *>();
        QVERIFY(settings);
        auto *machine = settings->machineRow(client.profileID());
        QVERIFY(machine);
        QTest::mouseClick(machine, Qt::LeftButton, {}, QPoint(8, 8));
        auto *connection = qobject_cast<ConnectionView *>(settings->navigation()->current());
        QVERIFY(connection);
        auto *link = buttonNamed(connection, QStringLiteral("Request compatibility log"));
        QVERIFY(link);
        QTest::mouseClick(link, Qt::LeftButton);

        auto *log = qobject_cast<RequestDiagnosticsView *>(settings->navigation()->current());
        QVERIFY(log);
        QTRY_VERIFY(shownMethods(*log).contains(QStringLiteral("item/commandExecution/requestApproval")));
        QVERIFY(log->model()->message().isEmpty());
        QCOMPARE(log->findChild<QLabel *>(QStringLiteral("bridgeBuild"))->text(),
                 "Running bridge build " + client.bridgeBuild());
        QVERIFY(!client.bridgeBuild().isEmpty());
        const int row = int(shownMethods(*log).indexOf(QStringLiteral("item/commandExecution/requestApproval")));
        auto *status = log->rowWidgets().at(row)->findChild<QLabel *>(QStringLiteral("status"));
        QCOMPARE(status->text(), QStringLiteral("Handled by this build"));
    }
};

QUILLMAR_TEST(RequestLogEndToEndTest)
#include "RequestLogEndToEndTest.moc"
