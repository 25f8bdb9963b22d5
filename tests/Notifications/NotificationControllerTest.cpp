#include "FakeNotificationCenter.h"
#include "Notifications/ApprovalNotifications.h"
#include "Notifications/NotificationRequests.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QSignalSpy>
#include <QTest>

namespace {
ServerRequest command(const QString &id)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("method"), QStringLiteral("item/commandExecution/requestApproval")},
                       {QStringLiteral("approvalToken"), QStringLiteral("token-") + id},
                       {QStringLiteral("params"), QJsonObject{{QStringLiteral("threadId"), QStringLiteral("T")}}}};
}

PendingNotice pending(const QString &id, const QString &host = QStringLiteral("p"))
{
    return {host + QLatin1Char(':') + id + QStringLiteral(":T::"), host, command(id), QStringLiteral("Studio")};
}

QString noticeID(const PendingNotice &notice)
{
    return QStringLiteral("approval:") + notice.identity;
}

QStringList storedSeen()
{
    auto list = UserDefaults::standard().stringList(ApprovalNotifications::seenKey).value_or(QStringList());
    list.sort();
    return list;
}
} // namespace

// The notification controller driven directly, over a centre in the test process.
class NotificationControllerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeNotificationCenter> center;
    std::unique_ptr<NotificationRequests> requests;
    std::optional<QJsonObject> answered;
    std::function<QCoro::Task<void>()> answer;

    ApprovalNotifications &controller() { return ApprovalNotifications::shared(); }

    void allow(NotificationAccessReading reading = {2, true})
    {
        center->access = reading;
        wait(controller().refreshAccessStatus());
    }

    // The user acts on a notice; returns once the controller handled it.
    void respond(const QString &identifier, const QString &action, std::optional<QString> text = std::nullopt)
    {
        QSignalSpy handled(&controller(), &ApprovalNotifications::responseHandled);
        center->respond(identifier, action, std::move(text));
        QTRY_COMPARE(handled.size(), 1);
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        center = std::make_unique<FakeNotificationCenter>();
        requests = std::make_unique<NotificationRequests>();
        answered.reset();
        answer = [] () -> QCoro::Task<void> { co_return; };
        controller().reset();
        controller().setCenter(center.get());
        controller().setRequests(requests.get());
        controller().start();
        controller().setResponder([this](QJsonObject userInfo, QString, std::optional<QString>) -> QCoro::Task<void> {
            answered = userInfo;
            co_await answer();
        });
    }

    void cleanup()
    {
        controller().reset();
        controller().setCenter(nullptr);
        center.reset();
    }

    void accessReadings_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("alerts");
        QTest::addColumn<NotificationAccessStatus>("expected");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("message");
        QTest::newRow("undecided") << 0 << false << NotificationAccessStatus::NotRequested << false
                                   << "Notifications have not been enabled on this device.";
        QTest::newRow("denied") << 1 << false << NotificationAccessStatus::Denied << false
                                << "Notifications are blocked. Open notification settings and allow Quillmar.";
        QTest::newRow("allowed") << 2 << true << NotificationAccessStatus::Allowed << true
                                 << "Notifications are enabled. Focus and system settings can still silence alerts.";
        QTest::newRow("banners off") << 2 << false << NotificationAccessStatus::Allowed << true
                                     << "Notifications are allowed, but banners are off. Enable banners in "
                                        "notification settings.";
        QTest::newRow("quiet") << 3 << true << NotificationAccessStatus::Quiet << true
                               << "Notifications are delivered quietly. Open notification settings to enable banners "
                                  "and sounds.";
        QTest::newRow("no server") << 4 << false << NotificationAccessStatus::Unknown << false
                                   << "Notification access could not be determined. Check notification settings.";
        QTest::newRow("past the known values") << 9 << true << NotificationAccessStatus::Unknown << false
                                               << "Notification access could not be determined. Check notification "
                                                  "settings.";
    }

    void accessReadings()
    {
        QFETCH(int, status);
        QFETCH(bool, alerts);
        QFETCH(NotificationAccessStatus, expected);
        QFETCH(bool, allowed);
        QFETCH(QString, message);
        allow({status, alerts});
        QCOMPARE(controller().accessStatus(), expected);
        QCOMPARE(controller().allowed(), allowed);
        QCOMPARE(controller().permissionMessage(), message);
    }

    void startRegistersTheFixedCategoriesOnce()
    {
        controller().start();
        QCOMPARE(center->categoryRegistrations, 1);
        QStringList identifiers;
        for (const auto &category : center->categorySet)
            identifiers.append(category.identifier);
        QCOMPARE(identifiers, (QStringList{QStringLiteral("QUILLMAR_APPROVAL"), QStringLiteral("QUILLMAR_PUSH_REVIEW"),
                                           QStringLiteral("QUILLMAR_PUSH_APPROVAL"),
                                           QStringLiteral("QUILLMAR_PUSH_QUESTION")}));
        const auto question = center->categorySet.last().actions;
        QCOMPARE(question.size(), 2);
        QVERIFY(question.last().textInput);
        QCOMPARE(question.last().buttonTitle, QStringLiteral("Send"));
    }

    void theButtonOpensTheDesktopSettingsOnceDecided()
    {
        center->access = {4, false};
        center->accessAfterSettings = NotificationAccessReading{2, true};
        wait(controller().requestPermission());
        QCOMPARE(center->settingsOpened, 1);
        QVERIFY(controller().allowed());
        QVERIFY(controller().permissionMessage().startsWith(QStringLiteral("Opened the desktop's notification settings.")));
        QVERIFY(!controller().working());

        center->opensSettings = false;
        wait(controller().requestPermission());
        QVERIFY(controller().permissionMessage().startsWith(QStringLiteral("Could not open settings.")));
    }

    void testNotice()
    {
        center->access = {1, false};
        wait(controller().sendTestNotification());
        QCOMPARE(controller().permissionMessage(), QStringLiteral("Enable notifications first, then send a test."));
        QVERIFY(center->added.isEmpty());

        center->access = {2, true};
        wait(controller().sendTestNotification());
        QCOMPARE(center->added.size(), 1);
        QCOMPARE(center->added.first().identifier, QStringLiteral("quillmar-notification-test"));
        QCOMPARE(center->added.first().delaySeconds, 3);
        QVERIFY(controller().permissionMessage().startsWith(QStringLiteral("Test scheduled for 3 seconds from now.")));
        QVERIFY(!controller().working());

        center->refusal = QStringLiteral("No server.");
        wait(controller().sendTestNotification());
        QCOMPARE(controller().permissionMessage(),
                 QStringLiteral("The test notification could not be scheduled: No server."));
    }

    void aKeyIsDeliveredOnceAndRemembered()
    {
        allow();
        center->gate = std::make_shared<AsyncEvent>();
        NotificationContent content;
        content.title = QStringLiteral("One");
        controller().deliver(content, QStringLiteral("automatic-close:1"), QStringLiteral("automatic-close:1"));
        controller().deliver(content, QStringLiteral("automatic-close:1"), QStringLiteral("automatic-close:1"));
        // Not seen before the centre confirms it.
        QVERIFY(storedSeen().isEmpty());
        center->release();
        QTRY_COMPARE(center->added.size(), 1);
        QCOMPARE(storedSeen(), QStringList{QStringLiteral("automatic-close:1")});
        controller().deliver(content, QStringLiteral("automatic-close:1"), QStringLiteral("automatic-close:1"));
        QCOMPARE(center->added.size(), 1);
    }

    void aRefusedDeliveryIsTriedAgain()
    {
        allow();
        center->refusal = QStringLiteral("Too many notices.");
        controller().synchronize({pending(QStringLiteral("1"))});
        QCOMPARE(controller().permissionMessage(), QStringLiteral("A notification could not be delivered: Too many notices."));
        QVERIFY(storedSeen().isEmpty());
        center->refusal.reset();
        controller().synchronize({});
        controller().synchronize({pending(QStringLiteral("1"))});
        QCOMPARE(center->addedIdentifiers(), QStringList{noticeID(pending(QStringLiteral("1")))});
    }

    void aNoticeAnsweredWhileBeingAddedGoes()
    {
        allow();
        center->gate = std::make_shared<AsyncEvent>();
        const auto a = pending(QStringLiteral("1"));
        controller().synchronize({a});
        controller().synchronize({});
        // Withdrawn before it was shown: the withdrawal found nothing yet.
        QCOMPARE(center->removed, QStringList{noticeID(a)});
        center->removed.clear();
        center->release();
        QTRY_COMPARE(center->removed, QStringList{noticeID(a)});
    }

    void synchronizing()
    {
        allow();
        QSignalSpy attention(&controller(), &ApprovalNotifications::attentionRequested);
        const auto a = pending(QStringLiteral("1")), b = pending(QStringLiteral("2")), c = pending(QStringLiteral("3"));
        controller().synchronize({a, b, c});
        QCOMPARE(center->addedIdentifiers(), (QStringList{noticeID(a), noticeID(b), noticeID(c)}));
        QCOMPARE(attention.size(), 1);
        const auto &notice = center->added.first().content;
        QCOMPARE(notice.threadIdentifier, QStringLiteral("quillmar-approvals"));
        QCOMPARE(notice.categoryIdentifier, ApprovalNotifications::categoryIdentifier(a.identity));
        QCOMPARE(notice.userInfo.value(u"host"), QJsonValue(QStringLiteral("p")));
        QCOMPARE(notice.userInfo.value(u"requestIdentity").toObject().value(u"approvalToken"),
                 QJsonValue(QStringLiteral("token-1")));
        QCOMPARE(notice.body, QStringLiteral("Codex is waiting on Studio. Open Quillmar to review and respond."));

        // The same list again: nothing posted, no attention, nothing withdrawn.
        center->removed.clear();
        controller().synchronize({a, b, c});
        QCOMPARE(center->added.size(), 3);
        QCOMPARE(attention.size(), 1);
        QVERIFY(center->removed.isEmpty());

        // b answered elsewhere, then back with the same identity: withdrawn, not posted again.
        controller().synchronize({a, c});
        QCOMPARE(center->removed, QStringList{noticeID(b)});
        controller().synchronize({a, b, c});
        QCOMPARE(center->added.size(), 3);
        QCOMPARE(attention.size(), 2);
    }

    void deniedSynchronizationPostsNothingAndKeepsSeen()
    {
        allow({1, false});
        QSignalSpy attention(&controller(), &ApprovalNotifications::attentionRequested);
        controller().synchronize({pending(QStringLiteral("1"))});
        QVERIFY(center->added.isEmpty());
        QCOMPARE(attention.size(), 1);
        QVERIFY(!UserDefaults::standard().contains(ApprovalNotifications::seenKey));
        controller().synchronize({});
        QCOMPARE(center->removed, QStringList{noticeID(pending(QStringLiteral("1")))});
    }

    // The seen set of an earlier run is read at start; past 1000 keys only the pending identities stay.
    void seenIsStoredAndTrimmed()
    {
        QStringList stored{pending(QStringLiteral("1")).identity};
        for (int n = 0; n < 1000; ++n)
            stored.append(QStringLiteral("old:%1").arg(n));
        UserDefaults::standard().setStringList(ApprovalNotifications::seenKey, stored);
        controller().reset();
        allow();
        controller().synchronize({pending(QStringLiteral("1")), pending(QStringLiteral("2"))});
        QCOMPARE(center->addedIdentifiers(), QStringList{noticeID(pending(QStringLiteral("2")))});
        auto expected = QStringList{pending(QStringLiteral("1")).identity, pending(QStringLiteral("2")).identity};
        expected.sort();
        QCOMPARE(storedSeen(), expected);
    }

    void accessGrantedAgainNotifiesThePendingAnew()
    {
        allow();
        const auto a = pending(QStringLiteral("1"));
        controller().synchronize({a});
        allow({3, true});
        QVERIFY(controller().seen().contains(a.identity));
        allow({1, false});
        allow();
        QVERIFY(!controller().seen().contains(a.identity));
        controller().synchronize({a});
        QCOMPARE(center->addedIdentifiers(), (QStringList{noticeID(a), noticeID(a)}));
    }

    void reportNotices()
    {
        const QJsonObject report{{QStringLiteral("id"), QStringLiteral("r1")}};
        // The controller was never told access is on: the live reading decides.
        center->access = {1, false};
        controller().noticeReport(report, QStringLiteral("Studio"), QStringLiteral("p"));
        QVERIFY(center->added.isEmpty());
        QVERIFY(!UserDefaults::standard().boolFor(QStringLiteral("report-notice:p:r1")));
        center->access = {2, true};
        controller().noticeReport(report, QStringLiteral("Studio"), QStringLiteral("p"));
        controller().noticeReport(report, QStringLiteral("Studio"), QStringLiteral("p"));
        controller().noticeReport(report, QStringLiteral("Mini"), QStringLiteral("q"));
        controller().noticeReport({{QStringLiteral("id"), QString()}}, QStringLiteral("Studio"), QStringLiteral("p"));
        QCOMPARE(center->addedIdentifiers(),
                 (QStringList{QStringLiteral("report-notice:p:r1"), QStringLiteral("report-notice:q:r1")}));
        const auto &notice = center->added.first().content;
        QCOMPARE(notice.title, QStringLiteral("App report received \u00B7 Studio"));
        QCOMPARE(notice.body, QStringLiteral(" \u00B7 . Open the Reports mailbox to review."));
        QVERIFY(UserDefaults::standard().boolFor(QStringLiteral("report-notice:p:r1")));

        // A refused notice leaves no flag.
        center->refusal = QStringLiteral("No.");
        controller().noticeReport({{QStringLiteral("id"), QStringLiteral("r2")}}, QStringLiteral("Studio"),
                                  QStringLiteral("p"));
        QVERIFY(!UserDefaults::standard().boolFor(QStringLiteral("report-notice:p:r2")));
    }

    void automaticCloseNotices()
    {
        allow({1, false});
        controller().noticeAutomaticClose(QStringLiteral("e1"), QStringLiteral("Closing."));
        QVERIFY(center->added.isEmpty());
        QVERIFY(!controller().seen().contains(QStringLiteral("automatic-close:e1")));
        allow();
        controller().noticeAutomaticClose(QStringLiteral("e1"), QStringLiteral("Closing."));
        controller().noticeAutomaticClose(QStringLiteral("e1"), QStringLiteral("Closing."));
        QCOMPARE(center->addedIdentifiers(), QStringList{QStringLiteral("automatic-close:e1")});
        QCOMPARE(center->added.first().content.title, QStringLiteral("Closing idle ChatGPT/Codex"));
    }

    void openedNoticesRoute_data()
    {
        QTest::addColumn<QJsonObject>("userInfo");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("review");
        QTest::addColumn<bool>("reports");
        QTest::addColumn<bool>("mobile");
        QTest::addColumn<bool>("activates");
        const QJsonObject approval{{QStringLiteral("quillmarApproval"), true}};
        const QString click = NotificationCenter::defaultAction;
        QTest::newRow("approval clicked") << approval << click << true << false << false << true;
        QTest::newRow("approval review") << approval << "review" << true << false << false << true;
        QTest::newRow("approval dismissed") << approval << NotificationCenter::dismissAction << false << false << false
                                            << false;
        QTest::newRow("report") << QJsonObject{{QStringLiteral("quillmarReport"), true},
                                               {QStringLiteral("profile"), QStringLiteral("q")}}
                                << click << false << true << false << false;
        QTest::newRow("mobile update") << QJsonObject{{QStringLiteral("quillmarMobileUpdate"), true}} << click << false
                                       << false << true << false;
        QTest::newRow("registration") << QJsonObject{{QStringLiteral("quillmarRegistration"), true}} << click << false
                                      << false << false << true;
        QTest::newRow("the text true") << QJsonObject{{QStringLiteral("quillmarApproval"), QStringLiteral("true")}}
                                       << click << false << false << false << false;
        QTest::newRow("test notice") << QJsonObject() << click << false << false << false << false;
    }

    void openedNoticesRoute()
    {
        QFETCH(QJsonObject, userInfo);
        QFETCH(QString, action);
        QFETCH(bool, review);
        QFETCH(bool, reports);
        QFETCH(bool, mobile);
        QFETCH(bool, activates);
        QSignalSpy activation(&controller(), &ApprovalNotifications::activationRequested);
        QSignalSpy handled(&controller(), &ApprovalNotifications::responseHandled);
        Q_EMIT center->responded({QStringLiteral("n"), userInfo, action, std::nullopt, QStringLiteral("token-1")});
        QTRY_COMPARE(handled.size(), 1);
        QCOMPARE(requests->reviewRequested(), review);
        QCOMPARE(requests->reportsRequested(), reports);
        QCOMPARE(requests->reportProfile(), reports ? QStringLiteral("q") : QString());
        QCOMPARE(controller().mobileUpdatesRequested(), mobile);
        QCOMPARE(activation.size(), activates ? 1 : 0);
        if (activates)
            QCOMPARE(activation.first().first().toString(), QStringLiteral("token-1"));
        QVERIFY(!answered);
    }

    void answeringActions()
    {
        allow();
        const auto a = pending(QStringLiteral("1"));
        controller().synchronize({a});

        // Confirmed: the notice goes, the application stays where it is.
        QSignalSpy activation(&controller(), &ApprovalNotifications::activationRequested);
        respond(noticeID(a), QStringLiteral("approve"));
        QVERIFY(answered);
        QCOMPARE(answered->value(u"host"), QJsonValue(QStringLiteral("p")));
        QCOMPARE(center->removed, QStringList{noticeID(a)});
        QVERIFY(activation.isEmpty());
        QVERIFY(!requests->reviewRequested());

        // Not confirmed, twice: one failure notice, the second message, the review window asked for.
        center->removed.clear();
        answer = []() -> QCoro::Task<void> { throw QuillmarError(QStringLiteral("Quillmar"), 1, QStringLiteral("First.")); co_return; };
        respond(noticeID(a), QStringLiteral("approve"));
        answer = []() -> QCoro::Task<void> { throw QuillmarError(QStringLiteral("Quillmar"), 1, QStringLiteral("Second.")); co_return; };
        respond(noticeID(a), QStringLiteral("approve"));
        QVERIFY(center->removed.isEmpty());
        QCOMPARE(center->addedIdentifiers().count(QStringLiteral("notification-response-error")), 2);
        const auto *failure = center->find(QStringLiteral("notification-response-error"));
        QCOMPARE(failure->content.title, QStringLiteral("Response needs review"));
        QCOMPARE(failure->content.categoryIdentifier, QStringLiteral("QUILLMAR_APPROVAL"));
        QCOMPARE(failure->content.body, QStringLiteral("Your notification response was not confirmed. Second."));
        QCOMPARE(controller().permissionMessage(), failure->content.body);
        QVERIFY(requests->reviewRequested());
    }

    // Nothing was sent, which is not success: the notice goes and the failure notice says so.
    void aRequestNoLongerWaiting()
    {
        allow();
        const auto a = pending(QStringLiteral("1"));
        controller().synchronize({a});
        answer = []() -> QCoro::Task<void> { throw NoLongerPending(); co_return; };
        respond(noticeID(a), QStringLiteral("decline"));
        QCOMPARE(center->removed, QStringList{noticeID(a)});
        QCOMPARE(center->find(QStringLiteral("notification-response-error"))->content.body,
                 QStringLiteral("Your notification response was not confirmed. This request is no longer waiting for "
                                "an answer. Nothing was sent."));
    }

    void aLockedScreenSendsNothing()
    {
        allow();
        const auto a = pending(QStringLiteral("1"));
        controller().synchronize({a});
        center->locked = true;
        respond(noticeID(a), QStringLiteral("approve"));
        QVERIFY(!answered);
        QVERIFY(center->removed.isEmpty());
        QVERIFY(requests->reviewRequested());
    }

    void quittingWithdrawsTheApprovalNotices()
    {
        allow();
        const auto a = pending(QStringLiteral("1")), b = pending(QStringLiteral("2"));
        controller().synchronize({a, b});
        controller().noticeAutomaticClose(QStringLiteral("e1"), QStringLiteral("Closing."));
        controller().withdrawApprovalNotices();
        auto removed = center->removed;
        removed.sort();
        QCOMPARE(removed, (QStringList{noticeID(a), noticeID(b)}));
        // The next start posts them again; the automatic close stays noticed.
        QCOMPARE(storedSeen(), QStringList{QStringLiteral("automatic-close:e1")});
    }
};

QUILLMAR_TEST(NotificationControllerTest)
#include "NotificationControllerTest.moc"
