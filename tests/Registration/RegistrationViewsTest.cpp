#include "IOSInstalls/MobileInstaller.h"
#include "Notifications/ApprovalNotifications.h"
#include "Registration/DeviceRegistrationModel.h"
#include "Registration/DeviceRegistrationView.h"
#include "Registration/RegistrationPublisherView.h"
#include "Registration/RegistrationScreens.h"
#include "Registration/RegistrationStatusView.h"

#include "../IOSInstalls/FakeDeviceTools.h"
#include "Kit/Toggle.h"
#include "RegistrationFixture.h"
#include "RunTask.h"
#include "TestRegistry.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {
RegistrationRecord makeRecord(const QString &id, const QString &status, std::optional<QString> link = std::nullopt)
{
    RegistrationRecord record;
    record.id = id;
    record.deviceName = QStringLiteral("Ada\u2019s iPhone");
    record.udid = testUdid;
    record.replyEmail = QStringLiteral("ada@example.com");
    record.requestedBuild = QStringLiteral("37");
    record.status = status;
    record.message = QStringLiteral("The publisher has decided.");
    record.downloadURL = link;
    record.revision = 2;
    record.createdAt = record.updatedAt = QStringLiteral("2026-12-17T10:00:00Z");
    return record;
}

template <typename T = QWidget> T *child(const QWidget *parent, const char *name)
{
    auto *found = parent->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("No %s", name);
    return found;
}
} // namespace

// The status view, the publisher's window and the registration sheet, driven as the user would.
class RegistrationViewsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void theStatusViewShowsOnlyASafeInstallationPage()
    {
        RelayFixture fixture(QStringLiteral("https://registration.example.com"));
        auto &relay = *fixture.relay;
        QList<WindowID> opened;
        RegistrationStatusView view(relay, [&opened](WindowID window) { opened.append(window); });
        view.show();
        QVERIFY(child(&view, "prompt")->isVisible());
        QVERIFY(!child(&view, "headline")->isVisible());
        QVERIFY(!child(&view, "review")->isVisible());
        QVERIFY(!child(&view, "notSetUp")->isVisible());

        relay.saveRecipient(makeRecord(QStringLiteral("A"), QStringLiteral("declined")));
        QCOMPARE(child<QLabel>(&view, "headline")->text(), QStringLiteral("Ada\u2019s iPhone \u2014 Declined"));
        QVERIFY(!child(&view, "installationPage")->isVisible());
        QVERIFY(!child(&view, "prompt")->isVisible());

        relay.saveRecipient(makeRecord(QStringLiteral("A"), QStringLiteral("approved"),
                                       QStringLiteral("http://downloads.example.com/i")));
        QVERIFY(!child(&view, "installationPage")->isVisible());
        relay.saveRecipient(makeRecord(QStringLiteral("A"), QStringLiteral("approved"),
                                       QStringLiteral("https://downloads.example.com/i")));
        QVERIFY(child(&view, "installationPage")->isVisible());
        // Outside text is shown as it stands, never as markup.
        auto marked = makeRecord(QStringLiteral("A"), QStringLiteral("approved"));
        marked.message = QStringLiteral("<b>bold</b>");
        relay.saveRecipient(marked);
        QCOMPARE(child<QLabel>(&view, "recordMessage")->textFormat(), Qt::PlainText);

        QTest::mouseClick(child<QPushButton>(&view, "copyLink"), Qt::LeftButton);
        fixture.makePublisher();
        view.hide();
        view.show();
        QVERIFY(child(&view, "review")->isVisible());
        QTest::mouseClick(child<QPushButton>(&view, "review"), Qt::LeftButton);
        QCOMPARE(opened, QList<WindowID>{WindowID::RegistrationPublisher});
    }

    void withoutAServiceTheViewsSaySo()
    {
        RelayFixture fixture(QStringLiteral("http://not-https.example.com"));
        fixture.settings = RegistrationSettings();
        fixture.make();
        RegistrationStatusView view(*fixture.relay, {});
        view.show();
        QVERIFY(child(&view, "notSetUp")->isVisible());
        QCOMPARE(child<QLabel>(&view, "notSetUp")->text(), registrationNotSetUp);
    }

    void aRegistrationNoticeOpensItsWindowOnce()
    {
        RelayFixture fixture(QStringLiteral("https://registration.example.com"));
        auto &relay = *fixture.relay;
        int recipient = 0;
        int publisher = 0;
        relay.setShowRecipient([&recipient] { ++recipient; });
        relay.setShowPublisher([&publisher] { ++publisher; });
        connectRegistrationRelay(relay);
        connectRegistrationRelay(relay);
        Q_EMIT ApprovalNotifications::shared().registrationOpened(true);
        Q_EMIT ApprovalNotifications::shared().registrationOpened(false);
        QCOMPARE(publisher, 1);
        QCOMPARE(recipient, 1);
    }

    void thePublisherWindowFollowsTheInbox()
    {
        RegistrationServiceProcess service;
        QVERIFY(service.port > 0);
        RelayFixture fixture(service.origin());
        auto &relay = *fixture.relay;
        {
            RegistrationPublisherView view(relay);
            view.show();
            QVERIFY(child(&view, "notPublisher")->isVisible());
            QVERIFY(!view.list()->isVisible());
        }
        fixture.makePublisher();
        RegistrationPublisherView view(relay);
        view.resize(640, 540);
        view.show();
        QVERIFY(!child(&view, "notPublisher")->isVisible());
        // Rows: a declined one keeps its upload button off, an approved one offers an update.
        auto declined = makeRecord(QStringLiteral("D"), QStringLiteral("declined"));
        auto approved = makeRecord(QStringLiteral("P"), QStringLiteral("approved"));
        approved.availableBuild = QStringLiteral("38");
        service.seed(declined.toJson());
        service.seed(approved.toJson());
        runToEnd(relay.refresh());
        QCOMPARE(view.list()->model()->rowCount(), 2);
        auto *declinedRow = view.rowWidget(0);
        QVERIFY(!child<QPushButton>(declinedRow, "upload")->isEnabled());
        QVERIFY(child<QPushButton>(declinedRow, "decline")->isEnabled());
        auto *approvedRow = view.rowWidget(1);
        QCOMPARE(child<QPushButton>(approvedRow, "upload")->text(), QStringLiteral("Upload update\u2026"));

        // A row placed in the list gets its size when the list lays it out; a click on it before then misses.
        auto *upload = child<QPushButton>(approvedRow, "upload");
        QTRY_VERIFY(upload->isVisible() && !upload->rect().isEmpty());
        QTest::mouseClick(upload, Qt::LeftButton);
        QTRY_VERIFY(view.approvalSheet());
        auto *sheet = view.approvalSheet();
        auto *publish = child<QPushButton>(sheet, "publish");
        QCOMPARE(publish->text(), QStringLiteral("Publish update to this iPhone"));
        QVERIFY(!publish->isEnabled());
        view.chooseIPA(QStringLiteral("/tmp/Quillmar.ipa"));
        QVERIFY(!publish->isEnabled());
        child<Toggle>(sheet, "confirm")->setChecked(true);
        QVERIFY(publish->isEnabled());
        child<Toggle>(sheet, "confirm")->setChecked(false);
        QVERIFY(!publish->isEnabled());
        child<QPlainTextEdit>(sheet, "notes")->setPlainText(QString(1500, u'x'));
        QCOMPARE(child<QPlainTextEdit>(sheet, "notes")->toPlainText().size(), 1000);
        QTest::mouseClick(child<QPushButton>(sheet, "cancel"), Qt::LeftButton);
        QVERIFY(!relay.approving());
        QTRY_VERIFY(!view.approvalSheet());
    }

    void theSheetTestsTheTrimmedEmailAndTheConsent()
    {
        FakeDeviceTools tools;
        auto phone = record(QStringLiteral("5A1B2C3D-0000-4000-8000-00000000A001"), QStringLiteral("Ada\u2019s iPhone"), true);
        auto hardware = phone.value(u"hardwareProperties").toObject();
        hardware.insert(QStringLiteral("udid"), testUdid);
        phone.insert(QStringLiteral("hardwareProperties"), hardware);
        tools.records = {phone};
        UserDefaults store(TestEnvironment::current()->home() + QStringLiteral("/installer.db"));
        auto installer = tools.makeInstaller(std::nullopt, QStringLiteral("37"), &store);
        runToEnd(installer->refreshDevices());
        installer->setSelectedDevice(QStringLiteral("5A1B2C3D-0000-4000-8000-00000000A001"));
        QVERIFY(installer->selectedDeviceRecord());

        RelayFixture fixture(QStringLiteral("https://registration.example.com"));
        bool dismissed = false;
        DeviceRegistrationView sheet(installer.get(), *fixture.relay, [&dismissed] { dismissed = true; });
        sheet.show();
        QVERIFY(!child(&sheet, "noDevice")->isVisible());
        QCOMPARE(child<QLabel>(&sheet, "hardwareID")->text(), QStringLiteral("Hardware ID: ") + testUdid);
        auto *request = child<QPushButton>(&sheet, "request");
        auto *save = child<QPushButton>(&sheet, "saveOffline");
        QTest::keyClicks(child<QLineEdit>(&sheet, "email"), QStringLiteral("   "));
        QVERIFY(!request->isEnabled());
        QVERIFY(!save->isEnabled());
        child<Toggle>(&sheet, "consent")->setChecked(true);
        QVERIFY(!request->isEnabled()); // only spaces
        QVERIFY(!save->isEnabled());
        QTest::keyClicks(child<QLineEdit>(&sheet, "email"), QStringLiteral("ada@example.com"));
        QVERIFY(request->isEnabled());
        QVERIFY(save->isEnabled());

        // The offline file, saved twice to the same place, is replaced whole.
        const auto path = TestEnvironment::current()->home() + QStringLiteral("/request.json");
        sheet.setFilePickers([path] { return path; }, [] { return QString(); });
        QTest::mouseClick(save, Qt::LeftButton);
        QTest::mouseClick(save, Qt::LeftButton);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto saved = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(saved.size(), 9);
        QCOMPARE(saved.value(u"replyEmail").toString(), QStringLiteral("ada@example.com"));
        QCOMPARE(saved.value(u"requestedBuild").toString(), QString()); // no prepared release
        QCOMPARE(child<QLabel>(&sheet, "message")->text(),
                 QStringLiteral("Request saved locally. Share it with the publisher to request approval."));
        QVERIFY(child(&sheet, "showFile")->isVisible());

        // A cancelled panel changes nothing.
        QTest::mouseClick(child<QPushButton>(&sheet, "import"), Qt::LeftButton);
        QVERIFY(!sheet.model().working());
        QTest::mouseClick(child<QPushButton>(&sheet, "close"), Qt::LeftButton);
        QVERIFY(dismissed);
    }

    void withoutADeviceTheSheetAsksForOne()
    {
        RelayFixture fixture(QStringLiteral("https://registration.example.com"));
        DeviceRegistrationView sheet(nullptr, *fixture.relay, {});
        sheet.show();
        QVERIFY(child(&sheet, "noDevice")->isVisible());
        QVERIFY(!child(&sheet, "request")->isVisible());
        QVERIFY(child(&sheet, "close")->isVisible());
    }

};

QUILLMAR_TEST(RegistrationViewsTest)
#include "RegistrationViewsTest.moc"
