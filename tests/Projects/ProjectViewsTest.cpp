#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Chats/ConversationView.h"
#include "Fleet/BridgeFleet.h"
#include "Kit/NavigationStack.h"
#include "Projects/ProjectThreadsModel.h"
#include "Projects/ProjectThreadsView.h"
#include "Projects/ProjectsModel.h"
#include "Projects/ProjectsState.h"
#include "Projects/ProjectsView.h"
#include "Projects/RowWidgets.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// The Projects tab's widgets against the stand-in bridge: a project and its first chat made from the form,
// the project listed and opened, its chats listed.
class ProjectViewsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this tree.");
        TestEnvironment::current()->renew();
    }

    void aProjectAndItsFirstChatAreMadeListedAndOpened()
    {
        QTemporaryDir projects;
        StandInBridge bridge;
        QVERIFY2(bridge.start(0, {QStringLiteral("--projects-dir"), projects.path()}), qPrintable(bridge.output()));
        BridgeFleet fleet;
        auto *client = fleet.session(fleet.profiles().first().id);
        client->connectionDelay = [](int) { return 0.2; };
        client->setEndpoint(bridge.endpoint());
        client->setToken(bridge.token());
        startConnecting(client);
        QTRY_VERIFY(client->connected());

        ProjectsView view(fleet);
        view.resize(800, 900);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(!view.createButton()->isEnabled());
        view.machinePicker()->setCurrentIndex(1);
        Q_EMIT view.machinePicker()->activated(1);
        QTest::keyClicks(view.nameField(), QStringLiteral("Garden"));
        QVERIFY(view.createButton()->isEnabled());
        QTest::mouseClick(view.createButton(), Qt::LeftButton);
        QTRY_COMPARE(view.stack()->depth(), 2);
        QVERIFY(qobject_cast<ConversationView *>(view.stack()->current()));
        QVERIFY(client->chats().selected().has_value());
        const auto chatID = client->chats().selected()->id;
        QCOMPARE(view.nameField()->text(), QString());
        QCOMPARE(view.machinePicker()->currentIndex(), 0);
        QCOMPARE(view.model().createdHost(), client->profileID());

        view.stack()->pop();
        QTRY_COMPARE(view.folderRows()->count(), 1);
        QCOMPARE(view.desktopRows()->count(), 0);
        auto *row = view.folderRows()->widget(0);
        QCOMPARE(row->findChild<QLabel *>(QStringLiteral("name"))->text(), QStringLiteral("Garden"));
        QCOMPARE(row->findChild<QLabel *>(QStringLiteral("path"))->text(),
                 projects.path() + QStringLiteral("/Personal/Garden"));

        QTest::mouseClick(qobject_cast<QPushButton *>(row), Qt::LeftButton);
        QTRY_COMPARE(view.stack()->depth(), 2);
        auto *threads = qobject_cast<ProjectThreadsView *>(view.stack()->current());
        QVERIFY(threads);
        QTRY_COMPARE(threads->rows()->count(), 1);
        QCOMPARE(threads->model().chat(0).id, chatID);
        QVERIFY(!threads->emptyNote()->isVisible());
        QVERIFY(!threads->olderButton()->isVisible());
        // One machine: no transfer.
        QVERIFY(!threads->transferButton()->isEnabled());

        // The chat's row opens its conversation.
        QTest::mouseClick(qobject_cast<QPushButton *>(threads->rows()->widget(0)), Qt::LeftButton);
        QTRY_COMPARE(view.stack()->depth(), 3);
        QVERIFY(qobject_cast<ConversationView *>(view.stack()->current()));

        // An opened link's project replaces what is shown with its thread screen.
        fleet.setRequestedProject(HostedProject{client->projects().projects().first(), client->profileID()});
        QTRY_COMPARE(view.stack()->depth(), 2);
        QVERIFY(qobject_cast<ProjectThreadsView *>(view.stack()->current()));
        QVERIFY(!fleet.requestedProject());
    }
};

QUILLMAR_TEST(ProjectViewsTest)
#include "ProjectViewsTest.moc"
