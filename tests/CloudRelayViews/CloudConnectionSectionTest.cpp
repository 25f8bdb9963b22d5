#include "CloudRelay/CloudConnectionSection.h"

#include "CloudConnectionRig.h"
#include "CloudRelay/CloudConnectionModel.h"
#include "Kit/MessageLine.h"
#include "Kit/Toggle.h"
#include "TestRegistry.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

// The relay connection section of one machine: what it lets the user do, and its host rows.
class CloudConnectionSectionTest : public QObject, CloudConnectionRig
{
    Q_OBJECT

private:
    static QStringList names(const QList<QPushButton *> &rows)
    {
        QStringList names;
        for (const auto *row : rows)
            names.append(row->accessibleName());
        return names;
    }

private Q_SLOTS:
    void init() { startRig(); }
    void cleanup() { stopRig(); }

    void theSectionShowsWhatTheModelAllows()
    {
        publish(studioID, QStringLiteral("Studio"));
        CloudConnectionSection section(m_remote.get(), m_relay);
        section.show();
        auto *model = section.model();
        QVERIFY(!section.searchButton()->isEnabled());
        QCOMPARE(section.searchButton()->text(), QStringLiteral("Find my bridges on the relay server"));
        QVERIFY(section.relayStatusLine()->isHidden() || !section.relayStatusLine()->isVisible());

        section.consentSwitch()->click();
        QVERIFY(model->consent());
        QVERIFY(section.searchButton()->isEnabled());
        // While the search runs the button says so and cannot be pressed again.
        QStringList titles;
        connect(section.model(), &CloudConnectionModel::workingChanged, this, [&] {
            titles.append(section.searchButton()->text() + (section.searchButton()->isEnabled() ? "" : " (off)"));
        });
        section.searchButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(section.hostRows().size(), 1, 30000);
        QCOMPARE(titles, (QStringList{QStringLiteral("Checking the relay server… (off)"),
                                      QStringLiteral("Find my bridges on the relay server")}));
        QVERIFY(section.searchButton()->isEnabled());

        auto *row = section.hostRows().first();
        QCOMPARE(row->accessibleName(), QStringLiteral("Studio"));
        QVERIFY(row->isEnabled());
        row->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_remote->connected(), 30000);
        QVERIFY(section.relayStatusLine()->isVisible());
        QCOMPARE(section.relayStatusLine()->text(), QStringLiteral("Connected through the relay"));
        QVERIFY(section.disconnectButton()->isVisible());

        section.consentSwitch()->click();
        QVERIFY(!section.hostRows().first()->isEnabled());
        QCOMPARE(section.relayStatusLine()->text(), QStringLiteral("Relay host selected"));
        section.directButton()->click();
        QCOMPARE(m_remote->endpoint(), tailscale);
        QVERIFY(!section.relayStatusLine()->isVisible());
    }

    // What a failed search said goes once it no longer holds: when the machine is connected through the
    // relay, and when the relay settings name another server or role.
    void theLineOfAFailedSearchGoesWhenItNoLongerHolds()
    {
        CloudConnectionSection section(m_remote.get(), m_relay);
        section.show();
        auto *line = section.messageLine();
        section.consentSwitch()->click();
        const auto searchFails = [&] {
            m_store->setAccountStatus(CloudAccountStatus::NoAccount);
            section.searchButton()->click();
            QTRY_COMPARE_WITH_TIMEOUT(line->text(), CloudRelayText::account, 30000);
            QVERIFY(line->isVisible());
            m_store->setAccountStatus(CloudAccountStatus::Available);
        };

        searchFails();
        section.model()->connectThrough(host(studioID, QStringLiteral("Studio")));
        QTRY_VERIFY_WITH_TIMEOUT(m_remote->connected(), 30000);
        QCOMPARE(section.relayStatusLine()->text(), QStringLiteral("Connected through the relay"));
        QVERIFY(!line->isVisible());
        QCOMPARE(section.model()->message(), QString());

        m_remote->resetConnection();
        searchFails();
        Q_EMIT m_relay->accountChanged();
        QVERIFY(!line->isVisible());
    }

    // A search changes only the rows whose hosts changed: the others keep their widgets, and the row of a
    // renamed host moves with its widget.
    void hostRowsFollowTheModelRowByRow()
    {
        publish(studioID, QStringLiteral("Studio"));
        publish(atticID, QStringLiteral("Attic"));
        CloudConnectionSection section(m_remote.get(), m_relay);
        auto *model = section.model();
        model->setConsent(true);
        QVERIFY(runToEnd(model->searchHosts()).finished);
        QCOMPARE(names(section.hostRows()), (QStringList{QStringLiteral("Attic"), QStringLiteral("Studio")}));
        const QPointer<QPushButton> attic = section.hostRows().at(0);
        const QPointer<QPushButton> studio = section.hostRows().at(1);

        publish(cellarID, QStringLiteral("Cellar"));
        QVERIFY(runToEnd(model->searchHosts()).finished);
        QCOMPARE(names(section.hostRows()),
                 (QStringList{QStringLiteral("Attic"), QStringLiteral("Cellar"), QStringLiteral("Studio")}));
        QCOMPARE(section.hostRows().at(0), attic.data());
        QCOMPARE(section.hostRows().at(2), studio.data());

        publish(atticID, QStringLiteral("Workshop"));
        publish(studioID, QStringLiteral("Studio"), 0);
        QVERIFY(runToEnd(model->searchHosts()).finished);
        QCOMPARE(names(section.hostRows()), (QStringList{QStringLiteral("Cellar"), QStringLiteral("Workshop")}));
        QCOMPARE(section.hostRows().at(1), attic.data());
        QVERIFY(studio.isNull());

        // A press connects through the host of the row where it is now.
        section.hostRows().at(1)->click();
        QCOMPARE(m_remote->endpoint(), QStringLiteral("icloud://") + atticID);
    }
};

QUILLMAR_TEST(CloudConnectionSectionTest)
#include "CloudConnectionSectionTest.moc"
