#pragma once

#include "App/AppServices.h"
#include "Core/Json.h"
#include "Core/QuillmarError.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>

// Records every call the shell makes into the other parts of the program, and stands in for the
// fleet's pending requests.
class FakeAppServices : public AppServices
{
public:
    QStringList calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    void clearCalls()
    {
        QMutexLocker lock(&m_mutex);
        m_calls.clear();
    }
    int count(const QString &call) const { return int(calls().count(call)); }

    // The fleet's pending requests as the fake reports them.
    QList<HostedRequest> pending;
    bool runtimeInstalled = true;
    // Whether the parts behind two tray items are in the build.
    bool updates = false;
    bool desktopControl = false;
    int configureStatus = 0;
    // A project link the fake resolves; any other project link fails with this sentence.
    QString resolvableProjectLink;
    QString projectFailure = QStringLiteral("Pair this project’s original bridge before opening or linking it.");
    std::function<void()> showRecipient;
    std::function<void()> showPublisher;

    int configurePublisherCredential() override
    {
        record(QStringLiteral("configurePublisherCredential"));
        return configureStatus;
    }
    void runCloudKitSelfTest() override
    {
        record(QStringLiteral("runCloudKitSelfTest"));
        exitLoop(0);
    }
    void runDesktopControl() override
    {
        record(QStringLiteral("runDesktopControl"));
        exitLoop(0);
    }
    void startReportsAndUpdates() override { record(QStringLiteral("startReportsAndUpdates")); }
    void startNotifications() override { record(QStringLiteral("startNotifications")); }
    void synchronizeNotifications(const QList<HostedRequest> &requests, BridgeFleet &) override
    {
        record(QStringLiteral("synchronizeNotifications"));
        synchronized = requests;
    }
    QCoro::Task<void> refreshNotificationAccess() override
    {
        record(QStringLiteral("refreshNotificationAccess"));
        co_return;
    }
    void setRegistrationWindowHooks(std::function<void()> recipient, std::function<void()> publisher) override
    {
        record(QStringLiteral("setRegistrationWindowHooks"));
        showRecipient = std::move(recipient);
        showPublisher = std::move(publisher);
    }
    void startRegistrationPolling() override { record(QStringLiteral("startRegistrationPolling")); }
    bool bridgeRuntimeInstalled() override
    {
        record(QStringLiteral("bridgeRuntimeInstalled"));
        return runtimeInstalled;
    }
    void startFleet(BridgeFleet &) override { record(QStringLiteral("startFleet")); }
    void reconnectAll(BridgeFleet &) override { record(QStringLiteral("reconnectAll")); }
    QList<HostedRequest> pendingRequests(BridgeFleet &) override { return pending; }
    int pendingQuestionCount(BridgeFleet &) override
    {
        int questions = 0;
        for (const auto &hosted : pending) {
            const auto method = hosted.request.method();
            questions += method == QLatin1String("item/tool/requestUserInput") ||
                         method == QLatin1String("mcpServer/elicitation/request");
        }
        return questions;
    }
    void attachPush(BridgeFleet &) override { record(QStringLiteral("attachPush")); }
    bool isProjectLink(const QString &link) override { return link.startsWith(QLatin1String("quillmar://project")); }
    QCoro::Task<void> requestProject(QString link, BridgeFleet *) override
    {
        record(QStringLiteral("requestProject"));
        if (link != resolvableProjectLink)
            throw QuillmarError(QStringLiteral("Quillmar"), 1, projectFailure);
        co_return;
    }
    bool hasDesktopControl() const override { return desktopControl; }
    void requestDesktopControlPermissions() override { record(QStringLiteral("requestDesktopControlPermissions")); }
    bool canCheckForUpdates() const override { return updates; }
    void checkForUpdates() override { record(QStringLiteral("checkForUpdates")); }

    QList<HostedRequest> synchronized;

    static HostedRequest request(const QString &profileID, const QString &method)
    {
        return {profileID, QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("id"), 1}}};
    }
    static HostedRequest question(const QString &profileID)
    {
        return request(profileID, QStringLiteral("item/tool/requestUserInput"));
    }
    static HostedRequest approval(const QString &profileID)
    {
        return request(profileID, QStringLiteral("item/commandExecution/requestApproval"));
    }

private:
    void record(const QString &call)
    {
        QMutexLocker lock(&m_mutex);
        m_calls.append(call);
    }
    static void exitLoop(int status)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
    }

    mutable QMutex m_mutex;
    QStringList m_calls;
};
