#include "BridgeClient/Remote.h"
#include "Projects/ProjectsState.h"
#include "QuillmarReportStore.h"
#include "Reports/AppReportMailbox.h"
#include "Reports/AppReportMailboxModel.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

// A bug report written by the report module reaches a stand-in bridge and its mailbox screen.
class ReportsEndToEndTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this tree.");
        TestEnvironment::current()->renew();
    }

    void aBugReportIsShownRoutedAndRead()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        Remote remote(QStringLiteral("studio"));
        remote.setEndpoint(bridge.endpoint());
        remote.setToken(bridge.token());
        const auto project =
            wait(remote.request(QStringLiteral("/projects"), QJsonObject{{"name", "Notes"}, {"group", ""}}));
        const auto folder = project.value("path").toString();
        QVERIFY(!folder.isEmpty());
        wait(remote.projects().loadProjects());

        // The app's store writes into the outbox that this user's bridge reads.
        QuillmarReportStore store(AppInfo{"dev.example.Notes", "1.2", "7", {}, {}, {}});
        QVERIFY(store.writeReport({"bug", "User bug report", "The list went blank", "userReported", {}, {}, {}}));

        AppReportMailbox screen(&remote);
        screen.resize(700, 900);
        screen.show();
        auto *model = screen.model();
        QTRY_COMPARE(model->reports()->rowCount(), 1);
        QTRY_VERIFY(!model->loading());
        auto *title = screen.findChild<QLabel *>(QStringLiteral("title"));
        QCOMPARE(title->text(), "User bug report");
        QCOMPARE(screen.findChild<QLabel *>(QStringLiteral("project"))->text(), "Awaiting project mapping");

        model->setApp("dev.example.Notes");
        model->setProject(folder);
        wait(model->saveRouting());
        QCOMPARE(model->message(), AppReportMailboxModel::savedMessage);
        QTRY_COMPARE(screen.findChild<QLabel *>(QStringLiteral("project"))->text(), folder);
        QVERIFY(QFile::exists(folder + "/Reports/Quillmar/" +
                              model->reports()->rows().first().report.value("id").toString() + ".json"));

        QTest::mouseClick(screen.findChild<QToolButton *>(QStringLiteral("disclosure")), Qt::LeftButton);
        auto *detail = screen.findChild<QLabel *>(QStringLiteral("detail"));
        QTRY_VERIFY(detail->text().startsWith("The list went blank\n\nRecent log:\n"));
        QVERIFY(detail->isVisible());
    }
};

QUILLMAR_TEST(ReportsEndToEndTest)
#include "ReportsEndToEndTest.moc"
