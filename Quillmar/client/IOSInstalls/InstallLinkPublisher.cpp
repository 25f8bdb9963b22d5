#include "IOSInstalls/InstallLinkPublisher.h"

#include "BridgeClient/BridgeClient.h"
#include "BridgeClient/BuildGate.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Core/QuillmarError.h"
#include "IOSInstalls/InstallLinksBus.h"

#include <QUuid>

InstallLinkPublisher::InstallLinkPublisher(BridgeClient *remote, QObject *parent) : QObject(parent), m_remote(remote)
{
    Q_ASSERT(remote);
    connect(remote, &BridgeClient::connectedChanged, this, &InstallLinkPublisher::stateChanged);
}

bool InstallLinkPublisher::isCompanionBundle(const QString &bundleIdentifier)
{
    return bundleIdentifier == u"com.brennock.Quillmar" || bundleIdentifier == u"com.brennock.Quillmar.Client";
}

BridgeClient *InstallLinkPublisher::remote() const
{
    return m_remote;
}

void InstallLinkPublisher::setProjectID(const QString &projectID)
{
    if (projectID == m_projectID)
        return;
    m_projectID = projectID;
    setSelected({});
    Q_EMIT stateChanged();
}

void InstallLinkPublisher::setArtifacts(const QList<BuildArtifact> &artifacts)
{
    m_artifacts = artifacts;
    const bool kept = std::any_of(artifacts.cbegin(), artifacts.cend(),
                                  [this](const BuildArtifact &each) { return each.id == m_selected; });
    if (!kept)
        setSelected({});
    Q_EMIT artifactsChanged();
    Q_EMIT stateChanged();
}

void InstallLinkPublisher::setSelected(const QString &id)
{
    if (assignProperty(this, m_selected, id, &InstallLinkPublisher::selectedChanged))
        Q_EMIT stateChanged();
}

QList<BuildArtifact> InstallLinkPublisher::eligibleArtifacts() const
{
    QList<BuildArtifact> result;
    for (const auto &each : m_artifacts) {
        if ((each.kind == u"ios" || each.kind == u"ios-app") && each.iosDeviceBuild &&
            isCompanionBundle(each.bundleIdentifier))
            result.append(each);
    }
    return result;
}

bool InstallLinkPublisher::canPublish() const
{
    return !m_working && m_remote && m_remote->connected() && !m_selected.isEmpty() && !m_projectID.isEmpty();
}

QCoro::Task<void> InstallLinkPublisher::publish()
{
    return runPublish(QPointer<InstallLinkPublisher>(this));
}

void InstallLinkPublisher::finish(const QString &message)
{
    assignProperty(this, m_message, message, &InstallLinkPublisher::messageChanged);
    if (assignProperty(this, m_working, false, &InstallLinkPublisher::workingChanged))
        Q_EMIT stateChanged();
}

QCoro::Task<void> InstallLinkPublisher::runPublish(QPointer<InstallLinkPublisher> self)
{
    if (!self || !self->m_remote || self->m_working)
        co_return;
    if (assignProperty(self.data(), self->m_working, true, &InstallLinkPublisher::workingChanged))
        Q_EMIT self->stateChanged();
    const QPointer<BridgeClient> remote = self->m_remote;
    const auto notConfirmed = QStringLiteral("Publication was not confirmed. Refresh the link list before trying again. ");
    std::optional<QJsonObject> health;
    QString failure;
    try {
        health = co_await remote->request(QStringLiteral("/health"));
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!self || !remote)
        co_return;
    if (!health) {
        self->finish(notConfirmed + failure);
        co_return;
    }
    remote->setBridgeBuild(jsonString(*health, u"build").value_or(QString()));
    if (!bridgeBuildAtLeast(remote->bridgeBuild(), linksBuild)) {
        self->finish(QStringLiteral("Update this computer\u2019s bridge to build 56 to create and manage installation "
                                    "links."));
        co_return;
    }
    const QJsonObject body{{"action", "publish"},
                           {"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()},
                           {"project", self->m_projectID},
                           {"artifact", self->m_selected},
                           {"baseURL", remote->endpoint()}};
    bool accepted = false;
    try {
        co_await remote->request(QStringLiteral("/ios/distribution"), body, 20);
        accepted = true;
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!self || !remote)
        co_return;
    if (!accepted) {
        self->finish(notConfirmed + failure);
        co_return;
    }
    const auto profileID = remote->profileID();
    self->finish(QStringLiteral("Export requested on ") + remote->machineName() +
                 QStringLiteral(". Its progress appears below and continues if you close Quillmar."));
    InstallLinksBus::post(profileID);
}
