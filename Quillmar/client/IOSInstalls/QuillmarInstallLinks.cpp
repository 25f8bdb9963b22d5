#include "IOSInstalls/QuillmarInstallLinks.h"

#include "BridgeClient/BridgeClient.h"
#include "Core/Json.h"
#include "Projects/ProjectsState.h"

#include <QUrl>

QuillmarInstallLinks::QuillmarInstallLinks(BridgeClient *remote, QObject *parent) : QObject(parent), m_remote(remote)
{
    Q_ASSERT(remote);
    connect(remote, &BridgeClient::connectedChanged, this, &QuillmarInstallLinks::restart);
    connect(&remote->projects(), &ProjectsState::projectsChanged, this, &QuillmarInstallLinks::restart);
}

QuillmarInstallLinks::~QuillmarInstallLinks()
{
    m_load.cancel();
}

QString QuillmarInstallLinks::taskKey() const
{
    if (!m_remote)
        return {};
    QStringList ids;
    for (const auto &project : m_remote->projects().projects())
        ids.append(project.id);
    return ids.join(QLatin1Char(':')) + (m_remote->connected() ? QStringLiteral("true") : QStringLiteral("false"));
}

void QuillmarInstallLinks::start()
{
    m_started = true;
    m_key = taskKey();
    m_load.cancel();
    const QPointer<QuillmarInstallLinks> self(this);
    m_load = TaskHandle::start([self](CancellationToken cancel) { return runLoad(self, std::move(cancel)); });
}

void QuillmarInstallLinks::stop()
{
    m_started = false;
    m_load.cancel();
}

void QuillmarInstallLinks::restart()
{
    if (m_started && taskKey() != m_key)
        start();
}

QCoro::Task<void> QuillmarInstallLinks::loadArtifacts()
{
    return runLoad(QPointer<QuillmarInstallLinks>(this), CancellationToken());
}

QCoro::Task<void> QuillmarInstallLinks::runLoad(QPointer<QuillmarInstallLinks> self, CancellationToken cancel)
{
    if (!self || !self->m_remote || !self->m_remote->connected())
        co_return;
    const QPointer<BridgeClient> remote = self->m_remote;
    std::optional<Project> found;
    for (const auto &project : remote->projects().projects()) {
        if (project.path.endsWith(QStringLiteral("/Quillmar"))) {
            found = project;
            break;
        }
    }
    if (!found)
        co_return;
    if (found->id != self->m_projectID) {
        self->m_projectID = found->id;
        Q_EMIT self->projectIDChanged();
    }
    std::optional<QJsonObject> reply;
    try {
        reply = co_await remote->request(QStringLiteral("/downloads/catalog?project=") + QString::fromLatin1(QUrl::toPercentEncoding(found->id)),
                                         std::nullopt, std::nullopt, cancel);
    } catch (const std::exception &) {
    }
    if (!self || !reply || cancel.isCancelled())
        co_return;
    QList<BuildArtifact> artifacts;
    for (const auto &entry : jsonObjects(*reply, u"artifacts"))
        artifacts.append(BuildArtifact::fromJson(entry));
    self->m_artifacts = artifacts;
    Q_EMIT self->artifactsChanged();
}
