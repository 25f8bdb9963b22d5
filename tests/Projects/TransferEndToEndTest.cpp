#include "BridgeClient/Remote.h"
#include "FakeNetworkPathMonitor.h"
#include "Fleet/BridgeFleet.h"
#include "ManualClock.h"
#include "Projects/ProjectLocationsModel.h"
#include "Projects/ProjectTransfer.h"
#include "Projects/ProjectTransferView.h"
#include "Projects/ProjectsState.h"
#include "Projects/RowWidgets.h"
#include "Projects/TransferHistoryView.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// A project moved between two real stand-in bridges through the transfer sheet, clicked as a user would.
class TransferEndToEndTest : public QObject
{
    Q_OBJECT

    struct Machines
    {
        Machines() : fleet(std::make_unique<FakeNetworkPathMonitor>())
        {
            fleet.addProfile();
            a = fleet.session(fleet.profiles().at(0).id);
            b = fleet.session(fleet.profiles().at(1).id);
            // The waits between polls pass as soon as they are asked for.
            QObject::connect(&pacer, &QTimer::timeout, &clock, [this] {
                if (clock.sleeping() > 0)
                    clock.advance(ProjectTransfer::pollInterval);
            });
            pacer.start(5);
        }

        bool start()
        {
            if (!bridgeA.start(0, {QStringLiteral("--projects-dir"), projectsA.path()}) ||
                !bridgeB.start(0, {QStringLiteral("--projects-dir"), projectsB.path()}))
                return false;
            for (auto [client, bridge] : {std::pair{a, &bridgeA}, std::pair{b, &bridgeB}}) {
                client->connectionDelay = [](int) { return 0.2; };
                client->setEndpoint(bridge->endpoint());
                client->setToken(bridge->token());
                startConnecting(client);
            }
            return true;
        }

        // The sheet over a project of A, B chosen as the destination.
        std::unique_ptr<ProjectTransferView> sheet(const Project &project)
        {
            auto transfer = ProjectTransfer::create(fleet, HostedProject{project, a->profileID()}, clock);
            auto view = std::make_unique<ProjectTransferView>(transfer, nullptr);
            view->show();
            auto *picker = view->destinationPicker();
            const int index = picker->findData(b->profileID());
            picker->setCurrentIndex(index);
            Q_EMIT picker->activated(index);
            return view;
        }

        QTemporaryDir projectsA;
        QTemporaryDir projectsB;
        StandInBridge bridgeA;
        StandInBridge bridgeB;
        BridgeFleet fleet;
        Remote *a = nullptr;
        Remote *b = nullptr;
        ManualClock clock;
        QTimer pacer;
    };

private Q_SLOTS:
    void init()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this tree.");
        TestEnvironment::current()->renew();
    }

    void aProjectMovesToTheOtherComputerWithoutItsSecrets()
    {
        Machines machines;
        QVERIFY2(machines.start(), qPrintable(machines.bridgeA.output() + machines.bridgeB.output()));
        QTRY_VERIFY(machines.a->connected() && machines.b->connected());

        wait(machines.a->projects().createProject(QStringLiteral("Garden"), QStringLiteral("Work")));
        const auto project = machines.a->projects().projects().first();
        const QByteArray page = "<h1>Garden</h1>\n";
        QVERIFY(writeFile(project.path + QStringLiteral("/index.html"), page));
        QVERIFY(writeFile(project.path + QStringLiteral("/.env"), "TOKEN=secret\n"));

        // A location saved on B moves the folder the sheet proposes there.
        ProjectLocationsModel locations(machines.b);
        wait(locations.load());
        const auto work = std::find_if(locations.rows().cbegin(), locations.rows().cend(),
                                       [](const FolderEntry &entry) { return entry.name == QStringLiteral("Work"); });
        QVERIFY(work != locations.rows().cend());
        const auto savedWork = machines.projectsB.path() + QStringLiteral("/Moved here");
        locations.edit(int(work - locations.rows().cbegin()), savedWork);
        wait(locations.save(int(work - locations.rows().cbegin()), false));
        QCOMPARE(locations.message(), ProjectLocationsModel::savedMessage);

        auto sheet = machines.sheet(project);
        QTRY_COMPARE(sheet->targetField()->text(), savedWork + QStringLiteral("/Garden"));
        QTRY_VERIFY(sheet->previewButton()->isEnabled());
        QTest::mouseClick(sheet->previewButton(), Qt::LeftButton);
        QTRY_VERIFY(sheet->reviewSection()->isVisible());
        QCOMPARE(sheet->startButton()->text(), QStringLiteral("Copy, verify and register project"));
        QVERIFY(sheet->entriesLabel()->text().startsWith(QStringLiteral("1 entries")));
        QCOMPARE(sheet->excludedDisclosure()->text(), QStringLiteral("Excluded items (1)"));
        QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
        QTRY_COMPARE(sheet->closeButton()->text(), QStringLiteral("Done"));
        QVERIFY2(sheet->transfer().message().contains(QStringLiteral("copied")),
                 qPrintable(sheet->transfer().message()));

        const auto target = savedWork + QStringLiteral("/Garden");
        QTRY_VERIFY(std::any_of(machines.b->projects().projects().cbegin(), machines.b->projects().projects().cend(),
                                [&](const Project &listed) { return listed.path == target; }));
        QCOMPARE(readFile(target + QStringLiteral("/index.html")), page);
        QVERIFY(!QFile::exists(target + QStringLiteral("/.env")));
        QVERIFY(QFile::exists(project.path + QStringLiteral("/.env"))); // the source stays as it was
        sheet.reset();

        // Both bridges see A's folder: B registers it and nothing is copied.
        auto shared = machines.sheet(project);
        // The proposed folder arrives first; the folder typed after it stands.
        QTRY_COMPARE(shared->targetField()->text(), target);
        shared->targetField()->clear();
        QTest::keyClicks(shared->targetField(), project.path);
        QTest::mouseClick(shared->previewButton(), Qt::LeftButton);
        QTRY_VERIFY(shared->reviewSection()->isVisible());
        QCOMPARE(shared->startButton()->text(), QStringLiteral("Register shared project on destination"));
        QTest::mouseClick(shared->startButton(), Qt::LeftButton);
        QTRY_COMPARE(shared->closeButton()->text(), QStringLiteral("Done"));
        QTRY_VERIFY(std::any_of(machines.b->projects().projects().cbegin(), machines.b->projects().projects().cend(),
                                [&](const Project &listed) { return listed.path == project.path; }));
        QCOMPARE(QDir(machines.projectsB.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList{"Moved here"});

        // B's history lists both, newest first.
        TransferHistoryView history(machines.b);
        history.show();
        QTRY_COMPARE(history.rows()->count(), 2);
        for (auto *row : history.rows()->widgets()) {
            QCOMPARE(row->findChild<QLabel *>(QStringLiteral("status"))->text(),
                     QStringLiteral("incoming \u00b7 completed"));
            QVERIFY(!row->findChild<QPushButton *>(QStringLiteral("retryButton"))->isVisible());
        }
    }
};

QUILLMAR_TEST(TransferEndToEndTest)
#include "TransferEndToEndTest.moc"
