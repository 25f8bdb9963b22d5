#include "Registration/RegistrationInboxModel.h"
#include "Registration/RegistrationRelay.h"

#include "ManualClock.h"
#include "RegistrationFixture.h"
#include "RowSignalSpy.h"
#include "RunTask.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QTest>

namespace {
QJsonObject pendingRecord(const QString &id, const QString &name, int revision = 1)
{
    return {{"id", id}, {"deviceName", name}, {"udid", testUdid}, {"replyEmail", "r@example.com"},
            {"requestedBuild", "37"}, {"status", "pending"}, {"message", "Waiting."}, {"revision", revision},
            {"createdAt", "2026-12-17T10:00:00Z"}, {"updatedAt", "2026-12-17T10:00:00Z"}};
}

int countActions(const QJsonArray &log, const QString &action)
{
    int count = 0;
    for (const auto &entry : log) {
        const auto query = entry.toObject().value(u"query").toArray();
        if (!query.isEmpty() && query.at(0).toArray().at(1).toString() == action)
            ++count;
    }
    return count;
}
} // namespace

// The requester's request and polling and the publisher's inbox, against the stand-in service.
class RegistrationRelayTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<RegistrationServiceProcess> m_service;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        m_service = std::make_unique<RegistrationServiceProcess>();
        QVERIFY(m_service->port > 0);
    }
    void cleanup() { m_service.reset(); }

    void submittingAgainReusesTheRecordUntilSomethingChanges()
    {
        RelayFixture fixture(m_service->origin());
        auto &relay = *fixture.relay;
        // The service is down for the first attempt: the local record and its token are kept.
        m_service->setMode(QStringLiteral("html"), 503);
        auto first = runToEnd(relay.submitRequest(RelayFixture::device(), QStringLiteral("ada@example.com")));
        QCOMPARE(first.failureText(), RegistrationService::unavailableMessage);
        QVERIFY(relay.recipient());
        QCOMPARE(relay.recipient()->status, QStringLiteral("local"));
        QVERIFY(!relay.working());
        const auto id = relay.recipient()->id;
        QVERIFY(QUuid::fromString(id).isNull() == false);
        QCOMPARE(id, id.toUpper());
        const auto token = fixture.secrets->value(RegistrationRelay::recipientAccountPrefix + id);
        QCOMPARE(token.size(), 43);
        QVERIFY(!token.contains(u'+') && !token.contains(u'/') && !token.contains(u'='));

        m_service->setMode(QStringLiteral("normal"));
        auto second = runToEnd(relay.submitRequest(RelayFixture::device(), QStringLiteral("ada@example.com")));
        QVERIFY2(second.value, qPrintable(second.failureText()));
        QCOMPARE(relay.recipient()->id, id);
        QCOMPARE(relay.recipient()->status, QStringLiteral("pending"));
        QCOMPARE(relay.message(), relay.recipient()->message);
        const auto log = m_service->log();
        QCOMPARE(log.size(), 2);
        for (const auto &entry : log) {
            const auto request = entry.toObject();
            QCOMPARE(request.value(u"authorization").toString(), QStringLiteral("Bearer ") + token);
            const auto body = QJsonDocument::fromJson(request.value(u"body").toString().toUtf8()).object();
            QCOMPARE(body.value(u"id").toString(), id);
            QCOMPARE(body.value(u"consent"), QJsonValue(true));
            QCOMPARE(body.keys(), (QStringList{"consent", "deviceName", "id", "replyEmail", "requestedBuild", "udid"}));
            QVERIFY(!request.value(u"body").toString().contains(token));
        }

        // A change of letter case in the e-mail, or another build, is a new request.
        auto byCase = runToEnd(relay.submitRequest(RelayFixture::device(), QStringLiteral("Ada@example.com")));
        QVERIFY(byCase.value);
        QVERIFY(relay.recipient()->id != id);
        const auto caseId = relay.recipient()->id;
        fixture.build = QStringLiteral("38");
        QVERIFY(runToEnd(relay.submitRequest(RelayFixture::device(), QStringLiteral("Ada@example.com"))).value);
        QVERIFY(relay.recipient()->id != caseId);
        QCOMPARE(relay.recipient()->requestedBuild, QStringLiteral("38"));
        // The earlier tokens stay where they were.
        QVERIFY(fixture.secrets->contains(RegistrationRelay::recipientAccountPrefix + id));
    }

    void aDeclinedRequestIsNeverReused()
    {
        RelayFixture fixture(m_service->origin());
        auto &relay = *fixture.relay;
        QVERIFY(runToEnd(relay.submitRequest(RelayFixture::device(), QStringLiteral("ada@example.com"))).value);
        const auto id = relay.recipient()->id;
        auto declined = *relay.recipient();
        declined.status = QStringLiteral("declined");
        relay.saveRecipient(declined);
        QVERIFY(runToEnd(relay.submitRequest(RelayFixture::device(), QStringLiteral("ada@example.com"))).value);
        QVERIFY(relay.recipient()->id != id);
        QVERIFY(fixture.secrets->value(RegistrationRelay::recipientAccountPrefix + relay.recipient()->id)
                != fixture.secrets->value(RegistrationRelay::recipientAccountPrefix + id));
    }

    void submitFailuresLeaveNothingHalfDone()
    {
        RelayFixture fixture(m_service->origin());
        auto &relay = *fixture.relay;
        // No hardware ID.
        auto noUdid = RelayFixture::device();
        noUdid.wirelessIdentifier.reset();
        QCOMPARE(runToEnd(relay.submitRequest(noUdid, QStringLiteral("a@example.com"))).failureText(),
                 QStringLiteral("Connect and refresh this iPhone first."));
        // The keyring refuses the token: no record.
        fixture.refuseSaves = true;
        QCOMPARE(runToEnd(relay.submitRequest(RelayFixture::device(), QStringLiteral("a@example.com"))).failureText(),
                 QStringLiteral("The keyring is locked."));
        QVERIFY(!relay.recipient());
        QVERIFY(!relay.working());
        fixture.refuseSaves = false;
        // The random source fails: no record.
        relay.hooks().randomBytes = [](int) { return std::optional<QByteArray>(); };
        QCOMPARE(runToEnd(relay.submitRequest(RelayFixture::device(), QStringLiteral("a@example.com"))).failureText(),
                 QStringLiteral("Could not secure the registration request."));
        QVERIFY(!relay.recipient());
        QCOMPARE(m_service->log().size(), 0);
    }

    void aDecisionIsAnnouncedOncePerRevision()
    {
        RelayFixture fixture(m_service->origin());
        auto &relay = *fixture.relay;
        int shown = 0;
        relay.setShowRecipient([&shown] { ++shown; });
        QVERIFY(runToEnd(relay.submitRequest(RelayFixture::device(), QStringLiteral("ada@example.com"))).value);
        const auto id = relay.recipient()->id;
        // The same revision, even approved, is not announced.
        auto same = m_service->record(id);
        same.insert(QStringLiteral("status"), QStringLiteral("approved"));
        m_service->seed(same);
        runToEnd(relay.refresh());
        QCOMPARE(relay.recipient()->status, QStringLiteral("approved"));
        QVERIFY(fixture.alerts.isEmpty());
        QCOMPARE(countActions(m_service->log(), QStringLiteral("status")), 1);

        // A higher revision is announced once; the answer opens the status window.
        auto higher = same;
        higher.insert(QStringLiteral("revision"), same.value(u"revision").toInt() + 1);
        higher.insert(QStringLiteral("downloadURL"), QStringLiteral("https://downloads.example.com/i/1"));
        m_service->seed(higher);
        fixture.answers = {0};
        runToEnd(relay.refresh());
        QCOMPARE(fixture.notices.size(), 1);
        QCOMPARE(fixture.notices.first().title, QStringLiteral("iPhone registration approved"));
        QVERIFY(!fixture.notices.first().publisher);
        QCOMPARE(fixture.alerts.size(), 1);
        QCOMPARE(fixture.broughtToFront, 1);
        QCOMPARE(shown, 1);
        runToEnd(relay.refresh());
        QCOMPARE(fixture.alerts.size(), 1);

        // A later decline is a new revision: announced with the service's message.
        auto declined = higher;
        declined.insert(QStringLiteral("status"), QStringLiteral("declined"));
        declined.insert(QStringLiteral("message"), QStringLiteral("Not this time."));
        declined.insert(QStringLiteral("revision"), higher.value(u"revision").toInt() + 1);
        m_service->seed(declined);
        runToEnd(relay.refresh());
        QCOMPARE(fixture.alerts.size(), 2);
        QCOMPARE(fixture.alerts.last().alertMessage, QStringLiteral("Your registration request was declined"));
        QCOMPARE(fixture.alerts.last().alertText, QStringLiteral("Not this time."));
        QCOMPARE(shown, 1); // "Later"
        QVERIFY(!relay.working());
        // Stored across a restart.
        fixture.make();
        QCOMPARE(fixture.relay->recipient()->status, QStringLiteral("declined"));
    }

    void aLocalRecordIsNeverPolledAndAFailedPollSkipsTheInbox()
    {
        RelayFixture fixture(m_service->origin());
        auto &relay = *fixture.relay;
        m_service->setMode(QStringLiteral("html"), 503);
        runToEnd(relay.submitRequest(RelayFixture::device(), QStringLiteral("ada@example.com")));
        m_service->setMode(QStringLiteral("normal"));
        const auto before = m_service->log().size();
        runToEnd(relay.refresh());
        QCOMPARE(m_service->log().size(), before); // no record to poll, no credential
        QVERIFY(relay.message().isEmpty());

        QVERIFY(runToEnd(relay.submitRequest(RelayFixture::device(), QStringLiteral("ada@example.com"))).value);
        fixture.makePublisher();
        m_service->setMode(QStringLiteral("error-text"), 500);
        runToEnd(relay.refresh());
        QCOMPARE(relay.message(), QStringLiteral("The service is closed for maintenance."));
        QCOMPARE(countActions(m_service->log(), QStringLiteral("inbox")), 0);
        QVERIFY(!relay.working());
        m_service->setMode(QStringLiteral("normal"));
        runToEnd(relay.refresh());
        QVERIFY(relay.message().isEmpty());
        QCOMPARE(countActions(m_service->log(), QStringLiteral("inbox")), 1);
    }

    void aStatusReplyForAnotherRecordIsRefused()
    {
        RelayFixture fixture(m_service->origin());
        auto &relay = *fixture.relay;
        QVERIFY(runToEnd(relay.submitRequest(RelayFixture::device(), QStringLiteral("ada@example.com"))).value);
        const auto mine = *relay.recipient();
        m_service->setMode(QStringLiteral("other-id"));
        runToEnd(relay.refresh());
        QCOMPARE(*relay.recipient(), mine);
        QCOMPARE(relay.message(),
                 QStringLiteral("The registration service answered about another request. Your request was preserved."));
        QVERIFY(fixture.alerts.isEmpty());
        QVERIFY(!relay.working());
        // The same for the acknowledgement of a request.
        fixture.build = QStringLiteral("40");
        const auto submitted = runToEnd(relay.submitRequest(RelayFixture::device(), QStringLiteral("ada@example.com")));
        QVERIFY(submitted.error);
        QCOMPARE(relay.recipient()->status, QStringLiteral("local"));
    }

    void newRequestsAreAnnouncedOnePerRefreshAndOnceForGood()
    {
        RelayFixture fixture(m_service->origin());
        fixture.makePublisher();
        auto &relay = *fixture.relay;
        RegistrationInboxModel rows(relay);
        for (const auto &[id, name] : {std::pair{"A", "First"}, {"B", "Second"}, {"C", "Third"}})
            m_service->seed(pendingRecord(QString::fromLatin1(id), QString::fromLatin1(name)));
        auto approved = pendingRecord(QStringLiteral("D"), QStringLiteral("Done"));
        approved.insert(QStringLiteral("status"), QStringLiteral("approved"));
        m_service->seed(approved);

        runToEnd(relay.refresh());
        QCOMPARE(relay.inbox().size(), 4);
        QCOMPARE(rows.rowCount(), 4);
        QCOMPARE(fixture.alerts.size(), 1);
        QCOMPARE(fixture.alerts.at(0).alertText,
                 QStringLiteral("First requested build 37. Select its registered, signed iPhone IPA to upload and approve."));
        QVERIFY(fixture.notices.at(0).publisher);
        QCOMPARE(fixture.defaults->stringList(RegistrationRelay::seenKey).value_or(QStringList()),
                 QStringList{QStringLiteral("A")});
        runToEnd(relay.refresh());
        runToEnd(relay.refresh());
        QCOMPARE(fixture.alerts.size(), 3);
        QCOMPARE(fixture.alerts.at(2).alertText.left(5), QStringLiteral("Third"));
        runToEnd(relay.refresh());
        QCOMPARE(fixture.alerts.size(), 3); // the approved one is never announced

        // "Later" is kept across a restart.
        fixture.make();
        runToEnd(fixture.relay->refresh());
        QCOMPARE(fixture.alerts.size(), 3);
        QCOMPARE(fixture.relay->seen().size(), 3);
    }

    void approvingFromTheAlertOpensThePublisherWindow()
    {
        RelayFixture fixture(m_service->origin());
        fixture.makePublisher();
        auto &relay = *fixture.relay;
        int opened = 0;
        relay.setShowPublisher([&opened] { ++opened; });
        m_service->seed(pendingRecord(QStringLiteral("A"), QStringLiteral("First")));
        fixture.answers = {0};
        runToEnd(relay.refresh());
        QCOMPARE(opened, 1);
        QVERIFY(relay.approving());
        QCOMPARE(relay.approving()->id, QStringLiteral("A"));
    }

    void decliningSendsTheRevisionSeenAndReplacesTheRow()
    {
        RelayFixture fixture(m_service->origin());
        fixture.makePublisher();
        auto &relay = *fixture.relay;
        RegistrationInboxModel rows(relay);
        m_service->seed(pendingRecord(QStringLiteral("A"), QStringLiteral("First"), 3));
        m_service->seed(pendingRecord(QStringLiteral("B"), QStringLiteral("Second"), 1));
        fixture.answers = {1}; // "Decline" from the alert
        runToEnd(relay.refresh());
        QCOMPARE(relay.inbox().at(0).status, QStringLiteral("declined"));
        QCOMPARE(relay.inbox().at(0).revision, 4);
        QCOMPARE(rows.record(0).status, QStringLiteral("declined"));
        const auto decision = m_service->lastRequest();
        const auto body = QJsonDocument::fromJson(decision.value(u"body").toString().toUtf8()).object();
        QCOMPARE(body.value(u"revision"), QJsonValue(3));
        QCOMPARE(body.value(u"decision").toString(), QStringLiteral("declined"));
        QCOMPARE(body.value(u"downloadURL"), QJsonValue(QString()));
        QVERIFY(relay.message().isEmpty());

        // A stale revision comes back as the service's refusal; the row stays.
        relay.setApproving(relay.inbox().at(1));
        auto stale = relay.inbox().at(1);
        stale.revision = 0;
        const auto refused = runToEnd(relay.decline(stale));
        QVERIFY(refused.error);
        QCOMPARE(relay.inbox().at(1).status, QStringLiteral("pending"));
        QVERIFY(relay.approving());
        QVERIFY(runToEnd(relay.decline(relay.inbox().at(1))).value);
        QVERIFY(!relay.approving());

        // Without a credential nothing is sent.
        fixture.secrets->clear();
        const auto sentBefore = m_service->log().size();
        QVERIFY(runToEnd(relay.decline(relay.inbox().at(1))).error);
        QCOMPARE(m_service->log().size(), sentBefore);
    }

    void aMissingInboxEmptiesTheListAndNoCredentialSendsNone()
    {
        RelayFixture fixture(m_service->origin());
        auto &relay = *fixture.relay;
        runToEnd(relay.refresh());
        QCOMPARE(m_service->log().size(), 0);
        fixture.makePublisher();
        m_service->seed(pendingRecord(QStringLiteral("A"), QStringLiteral("First")));
        runToEnd(relay.refresh());
        QCOMPARE(relay.inbox().size(), 1);
        m_service->setMode(QStringLiteral("error-text"), 500);
        runToEnd(relay.refresh());
        QCOMPARE(relay.inbox().size(), 1); // kept on failure
    }

    void pollingStartsOnceAndWaitsThirtySeconds()
    {
        ManualClock clock;
        RelayFixture fixture(m_service->origin(), &clock);
        fixture.makePublisher();
        auto &relay = *fixture.relay;
        relay.startPolling();
        relay.startPolling();
        QTRY_COMPARE(clock.sleeping(), 1);
        QCOMPARE(countActions(m_service->log(), QStringLiteral("inbox")), 1);
        QCOMPARE(clock.asked().first(), std::chrono::milliseconds(30000));
        clock.advance(std::chrono::seconds(29));
        QCOMPARE(countActions(m_service->log(), QStringLiteral("inbox")), 1);
        clock.advance(std::chrono::seconds(1));
        QTRY_COMPARE(countActions(m_service->log(), QStringLiteral("inbox")), 2);
        QTRY_COMPARE(clock.sleeping(), 1);
    }

    void aCorruptStoredRecordStartsWithNone()
    {
        RelayFixture fixture(m_service->origin());
        fixture.defaults->setData(RegistrationRelay::recordKey, QByteArray("{\"id\": 3}"));
        fixture.make();
        QVERIFY(!fixture.relay->recipient());
    }

    void anApprovalWhileARefreshRunsIsRefusedAtOnce()
    {
        RelayFixture fixture(m_service->origin());
        fixture.makePublisher();
        m_service->seed(pendingRecord(QStringLiteral("A"), QStringLiteral("First")));
        auto &relay = *fixture.relay;
        // The alert holds the refresh open, as the user's answer would.
        AsyncEvent answered;
        relay.hooks().showAlert = [&answered](RegistrationNotice) -> QCoro::Task<int> {
            co_await answered;
            co_return 2;
        };
        detach(relay.refresh());
        QTRY_VERIFY(relay.working());
        const auto approval = runToEnd(relay.approve(RegistrationRecord::fromJson(pendingRecord("A", "First")),
                                                     QStringLiteral("/nonexistent.ipa"), QString()));
        QCOMPARE(approval.failureText(), RegistrationRelay::busyMessage);
        QVERIFY(relay.uploadProgress().isEmpty());
        const auto submit = runToEnd(relay.submitRequest(RelayFixture::device(), QStringLiteral("a@example.com")));
        QCOMPARE(submit.failureText(), RegistrationRelay::busyMessage);
        QVERIFY(!fixture.relay->recipient());
        answered.fire();
        QTRY_VERIFY(!relay.working());
    }
};

QUILLMAR_TEST(RegistrationRelayTest)
#include "RegistrationRelayTest.moc"
