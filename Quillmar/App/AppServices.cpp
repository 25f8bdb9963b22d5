#include "App/AppServices.h"

#include "CloudRelay/CloudRelaySelfTest.h"
#include "Core/Observable.h"
#include "LocalHost/FleetLocalBridge.h"
#include "LocalHost/LocalBridgeController.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <iostream>

namespace {
// A mode whose part is not in this build ends with status 1 and says so.
int unavailable(const char *sentence)
{
    std::cerr << sentence << std::endl;
    return 1;
}

void endEventLoop(int status)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
}
} // namespace

AppServices &AppServices::shared()
{
    static auto *services = new AppServices;
    return *services;
}

AppServices::AppServices(QObject *parent) : QObject(parent) {}

AppServices::~AppServices() = default;

int AppServices::configurePublisherCredential()
{
    return unavailable("The publisher credential set-up is not available in this build.");
}

void AppServices::runCloudKitSelfTest()
{
    // The test is a task on the main thread's event loop, which keeps running meanwhile; it ends the process.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { ::runCloudKitSelfTest(); }, Qt::QueuedConnection);
}

void AppServices::runDesktopControl()
{
    endEventLoop(unavailable("Desktop control is not available in this build."));
}

void AppServices::startReportsAndUpdates() {}

void AppServices::startNotifications() {}

void AppServices::synchronizeNotifications(const QList<HostedRequest> &, BridgeFleet &) {}

QCoro::Task<void> AppServices::refreshNotificationAccess()
{
    co_return;
}

void AppServices::setReviewRequested(bool requested)
{
    assignProperty(this, m_reviewRequested, requested, &AppServices::reviewRequestedChanged);
}

void AppServices::setReportsRequested(bool requested)
{
    assignProperty(this, m_reportsRequested, requested, &AppServices::reportsRequestedChanged);
}

void AppServices::setReportProfile(const QString &profileID)
{
    assignProperty(this, m_reportProfile, profileID, &AppServices::reportProfileChanged);
}

void AppServices::setAllowed(bool allowed)
{
    assignProperty(this, m_allowed, allowed, &AppServices::allowedChanged);
}

void AppServices::setRegistrationWindowHooks(std::function<void()> showRecipient, std::function<void()> showPublisher)
{
    m_showRecipient = std::move(showRecipient);
    m_showPublisher = std::move(showPublisher);
}

void AppServices::startRegistrationPolling() {}

bool AppServices::bridgeRuntimeInstalled()
{
    return QFileInfo::exists(bridgeHome() + QStringLiteral("/.venv/bin/python"));
}

void AppServices::startFleet(BridgeFleet &fleet)
{
    fleet.start();
    // This computer's bridge, started again after it stopped unexpectedly: its clients reconnect at once
    // rather than at their next retry.
    if (m_watchedFleet != &fleet) {
        m_watchedFleet = &fleet;
        reconnectAfterAutomaticRestarts(LocalBridgeController::shared(), fleet);
    }
}

void AppServices::reconnectAll(BridgeFleet &fleet)
{
    fleet.reconnectAll();
}

QList<HostedRequest> AppServices::pendingRequests(BridgeFleet &fleet)
{
    return fleet.pendingRequests();
}

int AppServices::pendingQuestionCount(BridgeFleet &fleet)
{
    return fleet.pendingQuestionCount();
}

void AppServices::attachPush(BridgeFleet &) {}

bool AppServices::isProjectLink(const QString &)
{
    return false;
}

QCoro::Task<void> AppServices::requestProject(QString, BridgeFleet *)
{
    co_return;
}

bool AppServices::hasDesktopControl() const
{
    return false;
}

void AppServices::requestDesktopControlPermissions() {}

bool AppServices::canCheckForUpdates() const
{
    return false;
}

void AppServices::checkForUpdates() {}
