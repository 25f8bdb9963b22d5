#pragma once

#include "Approvals/ServerRequest.h"
#include "Core/QuillmarError.h"
#include "Notifications/NotificationRequests.h"
#include "Platform/NotificationCenter.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class BridgeLink;
class UserDefaults;

// Whether notices reach the user, as the settings screens show it.
enum class NotificationAccessStatus
{
    NotRequested,
    Denied,
    Allowed,
    Quiet,
    Unknown
};

// The request that a notice answers waits no more: nothing was sent, and the notice goes.
class NoLongerPending : public QuillmarError
{
public:
    NoLongerPending();
};

// A waiting request as a notice shows it: its identity, the profile that holds it and that machine's name.
struct PendingNotice
{
    QString identity;
    QString host;
    ServerRequest request;
    QString machineName;
};

// The single notification controller: the access state the settings show, the test notice, each notice
// delivered once, the notices of waiting requests with the buttons that answer them, the one-off
// notices, and what an opened notice asks of the windows.
class ApprovalNotifications : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool allowed READ allowed NOTIFY allowedChanged)
    Q_PROPERTY(QString permissionMessage READ permissionMessage NOTIFY permissionMessageChanged)
    Q_PROPERTY(NotificationAccessStatus accessStatus READ accessStatus NOTIFY accessStatusChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(bool mobileUpdatesRequested READ mobileUpdatesRequested NOTIFY mobileUpdatesRequestedChanged)

public:
    static const QString seenKey;
    static const QString approvalCategory;
    static const QString testIdentifier;
    static const QString failureIdentifier;

    static ApprovalNotifications &shared();

    // The desktop's centre is made on first start; tests put theirs in first (not owned).
    void setCenter(NotificationCenter *center);
    NotificationCenter &center();
    // Where the review window and the reports mailbox are asked for: the shell's requests.
    void setRequests(NotificationRequests *requests);
    NotificationRequests *requests() const { return m_requests.data(); }
    // Answers an approval notice's action (answering needs the stored profiles); throws when the answer
    // was not confirmed.
    using Responder = std::function<QCoro::Task<void>(QJsonObject userInfo, QString action, std::optional<QString> text)>;
    void setResponder(Responder responder) { m_responder = std::move(responder); }

    bool allowed() const { return m_allowed; }
    const QString &permissionMessage() const { return m_permissionMessage; }
    NotificationAccessStatus accessStatus() const { return m_accessStatus; }
    bool working() const { return m_working; }
    bool mobileUpdatesRequested() const { return m_mobileUpdatesRequested; }
    void setMobileUpdatesRequested(bool requested);
    const QSet<QString> &seen() const { return m_seen; }
    const QSet<QString> &active() const { return m_active; }

    // Once per process: registers the fixed categories, listens to the centre and reads the access.
    void start();
    QCoro::Task<void> refreshAccessStatus();
    // Asks the first time; once the user decided, opens the desktop's notification settings.
    QCoro::Task<void> requestPermission();
    QCoro::Task<void> sendTestNotification();
    void applyAccessStatus(const NotificationAccessReading &reading);
    static QString accessMessage(const NotificationAccessReading &reading);

    // Posts a notice unless its key was delivered or is being delivered. For any part of the program: a
    // notice under `identifier` with `content`'s title, body and category, remembered under `key`.
    void deliver(const NotificationContent &content, const QString &identifier, const QString &key);

    // Mirrors the waiting requests, in profile order, as notices.
    void synchronize(const QList<PendingNotice> &pending);
    void registerRequestCategories(const QList<PendingNotice> &pending);
    static QString categoryIdentifier(const QString &identity);
    static QList<NotificationAction> requestActions(const ServerRequest &request);
    static QString noticeBody(const ServerRequest &request, const QString &machineName);
    // The fixed categories: "QUILLMAR_APPROVAL" and the push categories.
    static QList<NotificationCategory> staticCategories();

    // One "App report received" notice per profile and report id, ever.
    void noticeReport(const QJsonObject &report, const QString &machineName, const QString &profileID);
    // One notice per automatic close of the idle desktop application.
    void noticeAutomaticClose(const QString &eventID, const QString &text);
    // An answer from a notice was not confirmed: says why and asks for the review window.
    QCoro::Task<void> noticeResponseFailure(QString message);

    // Takes the report notices of the client's events and snapshots.
    void observe(BridgeLink &link);

    // What the user did with a notice.
    QCoro::Task<void> didReceive(NotificationResponse response);
    // Actions reach only a running process: the approval notices go at quit and are posted anew next time.
    void withdrawApprovalNotices();

    // Forgets everything but the centre (tests start each case afresh); seen is read again.
    void reset();

Q_SIGNALS:
    // A registration notice was opened; `publisher` is the publisher's notice.
    void registrationOpened(bool publisher);
    void allowedChanged();
    void permissionMessageChanged();
    void accessStatusChanged();
    void workingChanged();
    void mobileUpdatesRequestedChanged();
    // New requests arrived: the application asks for the user's attention.
    void attentionRequested();
    // The application comes to the front, with the desktop's activation token when one came.
    void activationRequested(const QString &activationToken);
    // A response was handled to its end (tests wait for it).
    void responseHandled(const NotificationResponse &response);

private:
    ApprovalNotifications();

    QCoro::Task<void> registerCategories();
    QCoro::Task<void> handleResponse(NotificationResponse response);
    QCoro::Task<void> addDelivered(NotificationContent content, QString identifier, QString key);
    QCoro::Task<void> addReport(NotificationContent content, QString key);
    void setAllowed(bool allowed);
    void setPermissionMessage(const QString &message);
    void setWorking(bool working);
    void loadSeen();
    void saveSeen();
    void askForReview();

    QPointer<NotificationCenter> m_center;
    std::unique_ptr<NotificationCenter> m_ownCenter;
    QPointer<NotificationRequests> m_requests;
    Responder m_responder;
    bool m_allowed = false;
    QString m_permissionMessage;
    NotificationAccessStatus m_accessStatus = NotificationAccessStatus::NotRequested;
    bool m_working = false;
    bool m_mobileUpdatesRequested = false;
    QSet<QString> m_delivering;
    bool m_started = false;
    QSet<QString> m_seen;
    QSet<QString> m_active;
};
