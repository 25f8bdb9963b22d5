#include "Approvals/ApplicationApprovalControl.h"
#include "Approvals/ApplicationApprovalModel.h"
#include "Approvals/ApprovalsState.h"
#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace {
const QString rulesPath = QStringLiteral("/application-approvals");
const QString updateSentence =
    QStringLiteral("Update this computer\u2019s bridge to build 34 to manage saved application approvals.");

QJsonObject rulesReply(bool on)
{
    return {{QStringLiteral("applications"),
             QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("jump-desktop")},
                                    {QStringLiteral("enabled"), on}}}},
            {QStringLiteral("pending"), QJsonArray{}}};
}

// One machine's client of a fake bridge, connected at a build, and the control over it, shown.
struct Fixture
{
    explicit Fixture(const QString &build = QStringLiteral("62"), bool connected = true)
    {
        remote->setEndpoint(bridge.endpoint());
        remote->setToken(QStringLiteral("secret"));
        remote->setBridgeBuild(build);
        if (connected)
            remote->connectionStateChanged(BridgeConnectionDriver::State::connected());
        control = std::make_unique<ApplicationApprovalControl>(remote.get());
        control->show();
    }

    QLabel *label(const char *name) const { return control->findChild<QLabel *>(QLatin1String(name)); }
    bool shown(const char *name) const { return control->findChild<QWidget *>(QLatin1String(name))->isVisibleTo(control.get()); }
    int saves() const { return bridge.count(rulesPath); }
    bool lastSent() const { return bridge.requests(rulesPath).last().json().value(u"enabled").toBool(); }

    FakeBridge bridge;
    std::unique_ptr<Remote> remote = std::make_unique<Remote>(QStringLiteral("studio"));
    std::unique_ptr<ApplicationApprovalControl> control;
};
} // namespace

// The saved "jump-desktop" rule on a machine's connection screen: when it can be changed, and what each
// button sends.
class ApplicationApprovalControlTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void theBuildAndConnectionGateTheControl_data()
    {
        QTest::addColumn<QString>("build");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("updateShown");
        QTest::newRow("33") << "33" << true << false << true;
        QTest::newRow("34a") << "34a" << true << false << true;
        QTest::newRow("unknown") << "" << true << false << true;
        QTest::newRow("not yet read") << "\u2014" << true << false << true;
        QTest::newRow("34") << "34" << true << true << false;
        QTest::newRow("+34") << "+34" << true << true << false;
        QTest::newRow("120") << "120" << true << true << false;
        QTest::newRow("offline at 120") << "120" << false << false << false;
    }

    void theBuildAndConnectionGateTheControl()
    {
        QFETCH(QString, build);
        QFETCH(bool, connected);
        QFETCH(bool, enabled);
        QFETCH(bool, updateShown);
        Fixture f(build, connected);
        QCOMPARE(f.control->isEnabled(), enabled);
        QCOMPARE(f.shown("updateNote"), updateShown);
        QCOMPARE(f.label("updateNote")->text(), updateSentence);
        // Disabled, the button asks nothing.
        QTest::mouseClick(f.control->turnOnButton(), Qt::LeftButton);
        QCOMPARE(f.control->model().confirming(), enabled);
    }

    void theRuleShowsWhileTheClientHoldsIt_data()
    {
        QTest::addColumn<QStringList>("approved");
        QTest::addColumn<bool>("on");
        QTest::newRow("jump-desktop") << QStringList{"jump-desktop", "other"} << true;
        QTest::newRow("others only") << QStringList{"other", ""} << false;
        QTest::newRow("none") << QStringList{} << false;
    }

    void theRuleShowsWhileTheClientHoldsIt()
    {
        QFETCH(QStringList, approved);
        QFETCH(bool, on);
        Fixture f;
        f.remote->approvals().setApprovedApplications(QSet<QString>(approved.cbegin(), approved.cend()));
        QCOMPARE(f.shown("ruleOnMark"), on);
        QCOMPARE(f.control->turnOffButton()->isVisibleTo(f.control.get()), on);
        QCOMPARE(f.control->turnOnButton()->isVisibleTo(f.control.get()), !on);
        QCOMPARE(f.control->turnOnButton()->text(), QStringLiteral("Always allow Jump Desktop on this computer\u2026"));
    }

    void turningOnAsksFirst()
    {
        Fixture f;
        f.bridge.route("POST", rulesPath, FakeBridge::Reply::json(rulesReply(true)));
        QTest::mouseClick(f.control->turnOnButton(), Qt::LeftButton);
        auto *box = f.control->confirmation();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Always allow Jump Desktop on this computer?"));
        QVERIFY(box->informativeText().startsWith(QStringLiteral("The bridge will approve matching Jump Desktop")));
        QCoreApplication::processEvents();
        QCOMPARE(f.saves(), 0);

        QTest::mouseClick(box->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        QVERIFY(!f.control->model().confirming());
        QVERIFY(f.control->model().working());
        QVERIFY(f.shown("progress"));
        QVERIFY(!f.control->isEnabled());
        QTRY_VERIFY(!f.control->model().working());
        QCOMPARE(f.saves(), 1);
        QVERIFY(f.lastSent());
        QVERIFY(f.shown("ruleOnMark"));
        QVERIFY(f.control->isEnabled());
    }

    void cancellingSendsNothing()
    {
        Fixture f;
        QTest::mouseClick(f.control->turnOnButton(), Qt::LeftButton);
        QVERIFY(f.control->confirmation());
        QTest::mouseClick(f.control->confirmation()->findChild<QPushButton *>(QStringLiteral("cancelButton")),
                          Qt::LeftButton);
        QVERIFY(!f.control->model().confirming());
        QCoreApplication::processEvents();
        QCOMPARE(f.saves(), 0);
        QVERIFY(!f.control->model().working());
        QVERIFY(f.control->model().error().isEmpty());
    }

    void turningOffSendsAtOnce()
    {
        Fixture f;
        f.remote->approvals().setApprovedApplications({QStringLiteral("jump-desktop")});
        f.bridge.route("POST", rulesPath, FakeBridge::Reply::json(rulesReply(false)));
        QTest::mouseClick(f.control->turnOffButton(), Qt::LeftButton);
        QVERIFY(!f.control->confirmation());
        QTRY_COMPARE(f.saves(), 1);
        QVERIFY(!f.lastSent());
        QTRY_VERIFY(f.control->turnOnButton()->isVisibleTo(f.control.get()));
    }

    void aFailedSaveSaysWhyAndKeepsTheRule()
    {
        Fixture f;
        f.remote->approvals().setApprovedApplications({QStringLiteral("jump-desktop")});
        const auto refusal = QStringLiteral("The bridge could not save the rule.");
        f.bridge.route("POST", rulesPath, FakeBridge::Reply::error(500, refusal));
        QTest::mouseClick(f.control->turnOffButton(), Qt::LeftButton);
        QTRY_VERIFY(!f.control->model().working());
        QVERIFY2(f.control->model().error().contains(refusal), qPrintable(f.control->model().error()));
        QVERIFY(f.shown("error"));
        QCOMPARE(f.label("error")->text(), f.control->model().error());
        QVERIFY(f.shown("ruleOnMark"));

        // The next save starts without the old failure.
        auto held = FakeBridge::Reply::json(rulesReply(false));
        held.hold = true;
        f.bridge.route("POST", rulesPath, held);
        QTest::mouseClick(f.control->turnOffButton(), Qt::LeftButton);
        QVERIFY(f.control->model().working());
        QVERIFY(f.control->model().error().isEmpty());
        QVERIFY(!f.shown("error"));
        QTRY_COMPARE(f.bridge.heldCount(), 1);
        f.bridge.release();
        QTRY_VERIFY(!f.control->model().working());
        QVERIFY(!f.shown("ruleOnMark"));
    }

    void theNoteNamesTheMachine_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("notePrefix");
        QTest::addColumn<QString>("title");
        QTest::newRow("unnamed") << "" << "Applies across chats on this bridge\u2019s computer. Allows recognized"
                                 << "Always allow Jump Desktop on this computer?";
        QTest::newRow("named") << "Studio" << "Applies across chats on Studio. Allows recognized"
                               << "Always allow Jump Desktop on Studio?";
    }

    void theNoteNamesTheMachine()
    {
        QFETCH(QString, machine);
        QFETCH(QString, notePrefix);
        QFETCH(QString, title);
        Fixture f;
        f.remote->setMachineName(machine);
        QVERIFY2(f.label("note")->text().startsWith(notePrefix), qPrintable(f.label("note")->text()));
        QCOMPARE(f.control->model().confirmationTitle(), title);
    }
};

QUILLMAR_TEST(ApplicationApprovalControlTest)
#include "ApplicationApprovalControlTest.moc"
