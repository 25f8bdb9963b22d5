#pragma once

#include "Fleet/BridgeFleet.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

// What the shell asks of the other parts of the program: the work of each command-line mode, the
// notification controller and its requests, registration, push, project links, desktop-control
// permissions, updates, and the fleet calls of the main window's start-up. One place, so that the
// order of start-up can be watched with a fake. Parts that are not built yet do nothing here.
class AppServices : public QObject
{
    Q_OBJECT
    // Requests of the notification controller that the main windows act on.
    Q_PROPERTY(bool reviewRequested READ reviewRequested WRITE setReviewRequested NOTIFY reviewRequestedChanged)
    Q_PROPERTY(bool reportsRequested READ reportsRequested WRITE setReportsRequested NOTIFY reportsRequestedChanged)
    Q_PROPERTY(QString reportProfile READ reportProfile WRITE setReportProfile NOTIFY reportProfileChanged)
    Q_PROPERTY(bool allowed READ allowed WRITE setAllowed NOTIFY allowedChanged)

public:
    static AppServices &shared();

    explicit AppServices(QObject *parent = nullptr);
    ~AppServices() override;

    // ---- Command-line modes ----
    // Each returns the process status (a real mode may also end the process itself). The two run
    // methods are called on a thread of their own while the main thread serves its event loop.
    virtual int configurePublisherCredential();
    virtual void runCloudKitSelfTest();
    virtual void runDesktopControl();
    // The report store now and the software-update component one second later.
    virtual void startReportsAndUpdates();

    // ---- Notifications ----
    // Acts only on its first call in the process.
    virtual void startNotifications();
    virtual void synchronizeNotifications(const QList<HostedRequest> &pending, BridgeFleet &fleet);
    virtual QCoro::Task<void> refreshNotificationAccess();

    bool reviewRequested() const { return m_reviewRequested; }
    void setReviewRequested(bool requested);
    bool reportsRequested() const { return m_reportsRequested; }
    void setReportsRequested(bool requested);
    const QString &reportProfile() const { return m_reportProfile; }
    void setReportProfile(const QString &profileID);
    bool allowed() const { return m_allowed; }
    void setAllowed(bool allowed);

    // ---- Device registration ----
    // The actions through which the registration relay opens its two windows.
    virtual void setRegistrationWindowHooks(std::function<void()> showRecipient, std::function<void()> showPublisher);
    virtual void startRegistrationPolling();

    // ---- Local bridge host ----
    // Whether "<bridge home>/.venv/bin/python" exists.
    virtual bool bridgeRuntimeInstalled();

    // ---- Fleet ----
    virtual void startFleet(BridgeFleet &fleet);
    virtual void reconnectAll(BridgeFleet &fleet);
    virtual QList<HostedRequest> pendingRequests(BridgeFleet &fleet);
    virtual int pendingQuestionCount(BridgeFleet &fleet);

    // ---- Push ----
    virtual void attachPush(BridgeFleet &fleet);

    // ---- Projects ----
    virtual bool isProjectLink(const QString &link);
    // Resolves a project link and leaves the project requested on the fleet; throws QuillmarError.
    virtual QCoro::Task<void> requestProject(QString link, BridgeFleet *fleet);

    // ---- Desktop control ----
    // Whether the desktop-control part is in this build.
    virtual bool hasDesktopControl() const;
    virtual void requestDesktopControlPermissions();

    // ---- Updates ----
    // Whether the software-update component is in this build.
    virtual bool canCheckForUpdates() const;
    virtual void checkForUpdates();

Q_SIGNALS:
    void reviewRequestedChanged();
    void reportsRequestedChanged();
    void reportProfileChanged();
    void allowedChanged();

private:
    bool m_reviewRequested = false;
    bool m_reportsRequested = false;
    QString m_reportProfile;
    bool m_allowed = false;
    std::function<void()> m_showRecipient;
    std::function<void()> m_showPublisher;
    QPointer<BridgeFleet> m_watchedFleet;
};
