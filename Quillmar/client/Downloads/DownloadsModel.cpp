#include "Downloads/DownloadsModel.h"

#include "BridgeClient/BridgeClient.h"
#include "Core/Clock.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Core/QuillmarError.h"
#include "Downloads/ArtifactListModel.h"
#include "Downloads/DownloadRun.h"
#include "Projects/ProjectsState.h"

#include <QFileInfo>
#include <QUrl>

namespace {
QString orUnknown(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("unknown") : value;
}
} // namespace

DownloadsModel::DownloadsModel(BridgeClient *remote, Clock *clock, QObject *parent)
    : QObject(parent), m_remote(remote), m_clock(clock ? clock : &Clock::system()),
      m_artifacts(new ArtifactListModel(this))
{
    Q_ASSERT(remote);
    connect(this, &DownloadsModel::projectIDChanged, this, &DownloadsModel::refresh);
    connect(remote, &BridgeClient::bridgeBuildChanged, this, &DownloadsModel::refresh);
    connect(remote, &BridgeClient::connectedChanged, this, [this] {
        Q_EMIT connectedChanged();
        if (connected())
            refresh();
    });
    connect(&remote->projects(), &ProjectsState::projectsChanged, this, &DownloadsModel::projectsChanged);
}

DownloadsModel::~DownloadsModel()
{
    m_lifetime.cancel();
}

BridgeClient *DownloadsModel::remote() const
{
    return m_remote;
}

void DownloadsModel::setProjectID(const QString &projectID)
{
    assignProperty(this, m_projectID, projectID, &DownloadsModel::projectIDChanged);
}

void DownloadsModel::setShowingSaveLocation(bool showing)
{
    assignProperty(this, m_showingSaveLocation, showing, &DownloadsModel::showingSaveLocationChanged);
}

void DownloadsModel::setProjectVersion(const QString &version)
{
    assignProperty(this, m_projectVersion, version, &DownloadsModel::projectVersionChanged);
}

void DownloadsModel::setMessage(const QString &message)
{
    assignProperty(this, m_message, message, &DownloadsModel::messageChanged);
}

void DownloadsModel::setWorking(bool working)
{
    assignProperty(this, m_working, working, &DownloadsModel::workingChanged);
}

void DownloadsModel::setDownloaded(const QString &file)
{
    assignProperty(this, m_downloaded, file, &DownloadsModel::downloadedChanged);
}

void DownloadsModel::setSavedLocation(const QString &location)
{
    assignProperty(this, m_savedLocation, location, &DownloadsModel::savedLocationChanged);
}

QList<Project> DownloadsModel::projects() const
{
    return m_remote ? m_remote->projects().projects() : QList<Project>();
}

std::optional<Project> DownloadsModel::selectedProject() const
{
    for (const auto &project : projects()) {
        if (project.id == m_projectID)
            return project;
    }
    return std::nullopt;
}

QList<ProjectGroup> DownloadsModel::projectGroups() const
{
    return ::projectGroups(projects());
}

bool DownloadsModel::connected() const
{
    return m_remote && m_remote->connected();
}

bool DownloadsModel::canDownloadSource() const
{
    return selectedProject().has_value() && canDownload();
}

bool DownloadsModel::canDownload() const
{
    return !m_working && connected();
}

bool DownloadsModel::transferShown() const
{
    return m_working || !m_message.isEmpty() || !m_downloaded.isEmpty();
}

QString DownloadsModel::revealTarget() const
{
    return m_savedLocation.isEmpty() ? m_downloaded : m_savedLocation;
}

void DownloadsModel::appear()
{
    if (m_projectID.isEmpty()) {
        const auto all = projects();
        const auto named = std::find_if(all.cbegin(), all.cend(),
                                        [](const Project &project) { return project.name == defaultProjectName; });
        if (named != all.cend())
            setProjectID(named->id);
        else if (!all.isEmpty())
            setProjectID(all.first().id);
    }
    detach(loadCatalog());
}

void DownloadsModel::refresh()
{
    detach(loadCatalog());
}

QCoro::Task<void> DownloadsModel::loadCatalog()
{
    return load(QPointer<DownloadsModel>(this));
}

QCoro::Task<void> DownloadsModel::load(QPointer<DownloadsModel> self)
{
    const QString project = self->m_projectID;
    if (project.isEmpty())
        co_return;
    const QPointer<BridgeClient> remote = self->m_remote;
    if (!remote)
        co_return;
    const QString endpoint = remote->endpoint();
    const auto path =
        QStringLiteral("/downloads/catalog?project=") + QString::fromLatin1(QUrl::toPercentEncoding(project));

    std::optional<QJsonObject> reply;
    QString failure;
    try {
        reply = co_await remote->request(path);
    } catch (const CancellationError &) {
        co_return;
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    // Only what the screen still asks for is shown: a project or an address left meanwhile drops it.
    if (!self || !remote || self->m_projectID != project || remote->endpoint() != endpoint)
        co_return;
    if (!reply) {
        self->setMessage(failure);
        self->m_artifacts->setArtifacts({});
        Q_EMIT self->artifactsChanged();
        co_return;
    }
    QList<BuildArtifact> artifacts;
    for (const auto &entry : jsonObjects(*reply, u"artifacts"))
        artifacts.append(BuildArtifact::fromJson(entry));
    const auto version = jsonObject(*reply, u"projectVersion").value_or(QJsonObject());
    self->m_artifacts->setArtifacts(artifacts);
    Q_EMIT self->artifactsChanged();
    self->setProjectVersion(
        QStringLiteral("Version ") + orUnknown(jsonString(version, u"version").value_or(QString())) +
        QStringLiteral(" \u00b7 Build ") + orUnknown(jsonString(version, u"build").value_or(QString())));
    self->setMessage(QString());
}

void DownloadsModel::startDownload(const std::optional<QString> &artifact)
{
    if (m_working)
        return;
    setWorking(true);
    setDownloaded(QString());
    setSavedLocation(QString());
    setMessage(QStringLiteral("Preparing download on your computer\u2026"));
    detach(download(QPointer<DownloadsModel>(this), artifact));
}

QCoro::Task<void> DownloadsModel::download(QPointer<DownloadsModel> self, std::optional<QString> artifact)
{
    const auto lifetime = self->m_lifetime;
    const auto onReady = [self](const QString &filename) {
        if (self)
            self->setMessage(QStringLiteral("Downloading ") + filename + QStringLiteral("\u2026"));
    };
    // Named first: GCC 12 mishandles temporaries inside a co_await expression.
    const QPointer<QObject> owner = self.data();
    auto run =
        DownloadRun::downloadProject(self->m_remote, self->m_projectID, artifact, self->m_clock, onReady, lifetime);
    const auto show = [self](const QString &message) { self->setMessage(message); };
    const auto stop = [self] { self->setWorking(false); };
    const auto fetched = co_await DownloadRun::settle(owner, std::move(run), show, stop);
    if (!fetched)
        co_return;
    self->setDownloaded(fetched->file);
    self->setMessage(QStringLiteral("Choose where to save ") + fetched->filename +
                     QStringLiteral(". You can reopen the save picker below if you cancel."));
    self->setShowingSaveLocation(true);
    self->setWorking(false);
}

void DownloadsModel::saveSucceeded(const QString &location)
{
    setSavedLocation(location);
    setMessage(QStringLiteral("Saved: ") + QFileInfo(location).fileName());
}

void DownloadsModel::saveFailed(const QString &description)
{
    setMessage(QStringLiteral("Could not save: ") + description +
               QStringLiteral(". Choose Save to chosen location to try again."));
}

void DownloadsModel::fileCopied()
{
    setMessage(QStringLiteral("Copied ") + QFileInfo(m_downloaded).fileName() +
               QStringLiteral(" to the clipboard. Paste it into a folder in your file manager."));
}
