#pragma once

// A stand-in bridge's waiting request answered from its notice, as the user does it: the controller posts
// the notice of the client's pending request on a fake centre, and the test takes an action on it.

#include "AgentTurn.h"
#include "Approvals/ApprovalsState.h"
#include "BridgeClient/Remote.h"
#include "FakeNotificationCenter.h"
#include "Fleet/BridgeFleet.h"
#include "Notifications/ApprovalNotifications.h"
#include "Notifications/RequestNotifications.h"
#include "RunTask.h"
#include "WaitBound.h"

#include <QSignalSpy>
#include <QTest>

// The texts of a timeline's entries of one role.
inline QStringList entryTexts(const QList<Entry> &entries, const QString &role)
{
    QStringList found;
    for (const auto &entry : entries) {
        if (entry.role == role)
            found.append(entry.text);
    }
    return found;
}

// The shared controller on a fake centre, answering by the stored profiles as the program does.
struct NoticeAnswers
{
    FakeNotificationCenter center;

    NoticeAnswers()
    {
        controller().reset();
        controller().setCenter(&center);
        controller().start();
        controller().setResponder(&respondToNotificationAction);
        wait(controller().refreshAccessStatus());
    }

    ~NoticeAnswers()
    {
        controller().reset();
        controller().setCenter(nullptr);
    }

    static ApprovalNotifications &controller() { return ApprovalNotifications::shared(); }

    // Starts a turn that waits on the user and posts the notice of its request; the notice's identifier,
    // empty when no request came within the bound.
    QString waitingNotice(Remote &client, const QString &thread, const QString &words, int bound = TestWait::hang)
    {
        wait(say(&client, thread, words));
        if (!QTest::qWaitFor([&client] { return client.approvals().pending().size() == 1; }, bound))
            return {};
        const auto request = client.approvals().pending().first();
        const auto identity = HostedRequest::identity(request, client.profileID());
        controller().synchronize({{identity, client.profileID(), request, QStringLiteral("Studio")}});
        return QStringLiteral("approval:") + identity;
    }

    // Takes the action on the notice and waits until the controller has handled it.
    void respond(const QString &identifier, const QString &action, std::optional<QString> text = std::nullopt,
                 int bound = TestWait::hang)
    {
        QSignalSpy handled(&controller(), &ApprovalNotifications::responseHandled);
        center.respond(identifier, action, std::move(text));
        QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 1, bound);
    }
};
