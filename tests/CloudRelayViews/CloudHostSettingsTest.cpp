#include "CloudRelay/CloudHostSettings.h"

#include "CloudRelay/CloudHostSettingsModel.h"
#include "CloudRelay/PostgresCloudStore.h"
#include "Kit/MessageLine.h"
#include "Kit/Theme.h"
#include "Kit/Toggle.h"
#include "RelayHostRig.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {
QColor textColorOf(const QWidget *widget)
{
    return widget->palette().color(QPalette::WindowText);
}

void answer(QMessageBox *box, const QString &objectName)
{
    QVERIFY(box);
    auto *button = box->findChild<QAbstractButton *>(objectName);
    QVERIFY(button);
    button->click();
}
} // namespace

// The host side of the relay settings in this computer's bridge controls.
class CloudHostSettingsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<RelayHostRig> m_rig;
    std::unique_ptr<PostgresFixture> m_postgres;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        m_rig = std::make_unique<RelayHostRig>();
    }

    void cleanup() { m_rig.reset(); }
    void cleanupTestCase() { m_postgres.reset(); }

    void theSwitchTurnsHostingOnAndTheStatusFollows()
    {
        CloudHostSettings view(*m_rig->host);
        view.show();
        QVERIFY(!view.hostingSwitch()->isChecked());
        QCOMPARE(view.statusLine()->text(), CloudHostText::off);
        QCOMPARE(textColorOf(view.statusLine()), Theme::warningColor());

        view.hostingSwitch()->click();
        QVERIFY(UserDefaults::standard().boolFor(cloudHostEnabledKey));
        QTRY_VERIFY_WITH_TIMEOUT(m_rig->host->running(), 30000);
        QCOMPARE(view.statusLine()->text(), CloudHostText::connectedHere);
        QCOMPARE(textColorOf(view.statusLine()), Theme::successColor());

        view.hostingSwitch()->click();
        QVERIFY(!UserDefaults::standard().boolFor(cloudHostEnabledKey));
        QTRY_VERIFY_WITH_TIMEOUT(!m_rig->host->isHosting(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(view.statusLine()->text(), CloudHostText::off, 30000);
        QCOMPARE(textColorOf(view.statusLine()), Theme::warningColor());
    }

    void theSwitchFollowsTheHostTurningItselfOff()
    {
        QVERIFY(m_rig->start());
        CloudHostSettings view(*m_rig->host);
        QVERIFY(view.hostingSwitch()->isChecked());
        m_rig->store->emitAccountChanged();
        QTRY_VERIFY_WITH_TIMEOUT(!view.hostingSwitch()->isChecked(), 30000);
        QCOMPARE(view.statusLine()->text(), CloudHostText::accountChanged);
    }

    void removingAsksFirstAndThenRemoves()
    {
        QVERIFY(m_rig->start());
        CloudHostSettings view(*m_rig->host);
        view.show();
        view.removeButton()->click();
        // Dismissing changes nothing.
        answer(view.confirmationBox(), QStringLiteral("cancelButton"));
        QVERIFY(m_rig->host->isHosting());
        QVERIFY(!view.model()->confirmingRemoval());

        view.removeButton()->click();
        QCOMPARE(view.confirmationBox()->text(), CloudHostSettingsModel::confirmationTitle);
        answer(view.confirmationBox(), QStringLiteral("confirmButton"));
        QTRY_COMPARE_WITH_TIMEOUT(view.statusLine()->text(), CloudHostText::removed, 30000);
        QVERIFY(!view.hostingSwitch()->isChecked());
        QVERIFY(!UserDefaults::standard().boolFor(cloudHostEnabledKey));
        QVERIFY(view.errorLine()->text().isEmpty());
    }

    // A saved password that the relay server refuses is named in the hosting status, which stays on
    // the warning colour, instead of the host going quietly nowhere.
    void aRefusedPasswordIsNamedInTheHostingStatus()
    {
        if (!startPostgres(m_postgres, __FILE__, __LINE__))
            return;
        auto settings = m_postgres->settings(PostgresFixture::firstRole);
        settings.password = QStringLiteral("wrong");
        m_rig->host.reset();
        m_rig->transport = std::make_unique<CloudBridgeTransport>(std::make_shared<PostgresCloudStore>(settings));
        m_rig->host = m_rig->makeHost();

        CloudHostSettings view(*m_rig->host);
        view.show();
        view.hostingSwitch()->click();
        QTRY_COMPARE_WITH_TIMEOUT(view.statusLine()->text(),
                                  QStringLiteral("The relay server refused this role or password."),
                                  RelayHostRig::cycleWaitMs);
        QCOMPARE(textColorOf(view.statusLine()), Theme::warningColor());
        QVERIFY(!m_rig->host->running());
        QVERIFY(view.hostingSwitch()->isChecked());
    }

    void aRemovalThatFailsSaysWhy()
    {
        CloudHostSettings view(*m_rig->host);
        view.show();
        view.removeButton()->click();
        answer(view.confirmationBox(), QStringLiteral("confirmButton"));
        QTRY_COMPARE_WITH_TIMEOUT(view.errorLine()->text(), CloudHostText::connectOnceFirst, 30000);
        QVERIFY(view.errorLine()->isVisible());
        QCOMPARE(view.statusLine()->text(), CloudHostText::off);
    }
};

QUILLMAR_TEST(CloudHostSettingsTest)
#include "CloudHostSettingsTest.moc"
