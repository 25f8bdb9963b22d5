#include "Downloads/HostedMacAppStore.h"

#include "BridgeClient/BridgeClient.h"
#include "BridgeClient/BuildGate.h"
#include "Core/Clock.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Downloads/DownloadRun.h"
#include "Downloads/SavedScan.h"

#include <QFileInfo>
#include <chrono>

namespace {
QString textOf(const QJsonObject &object, QStringView key)
{
    return jsonString(object, key).value_or(QString());
}
} // namespace

QVariant StoreAppsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &app = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return textOf(app, u"name");
    case AppRole:
        return app;
    case IdRole:
        return textOf(app, u"id");
    default:
        return {};
    }
}

void StoreAppsModel::setApps(QList<QJsonObject> apps)
{
    syncRows(apps, [](const QJsonObject &app) { return textOf(app, u"id"); });
}

void StoreAppsFilter::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    m_search = search;
    invalidateFilter();
}

bool StoreAppsFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const auto app = sourceModel()->index(sourceRow, 0, sourceParent).data(StoreAppsModel::AppRole).toJsonObject();
    return HostedMacAppStore::matches(app, m_search);
}

HostedMacAppStore::HostedMacAppStore(BridgeClient *remote, const QString &search, Clock *clock, QObject *parent)
    : QObject(parent), m_remote(remote), m_clock(clock ? clock : &Clock::system()), m_apps(new StoreAppsModel(this)),
      m_filtered(new StoreAppsFilter(this)), m_search(search)
{
    Q_ASSERT(remote);
    m_filtered->setSourceModel(m_apps);
    m_filtered->setSearch(search);
    connect(remote, &BridgeClient::connectedChanged, this, [this] {
        Q_EMIT connectedChanged();
        // Only a section on screen asks its bridge.
        if (connected() && watching())
            refresh(false);
    });
}

HostedMacAppStore::~HostedMacAppStore()
{
    m_watch.cancel();
    m_lifetime.cancel();
}

BridgeClient *HostedMacAppStore::remote() const
{
    return m_remote;
}

void HostedMacAppStore::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    m_search = search;
    m_filtered->setSearch(search);
    Q_EMIT searchChanged();
}

bool HostedMacAppStore::matches(const QJsonObject &app, const QString &search)
{
    if (search.isEmpty())
        return true;
    const auto joined = textOf(app, u"name") + QLatin1Char(' ') + textOf(app, u"description") + QLatin1Char(' ') +
                        textOf(app, u"projectName");
    return joined.contains(search, Qt::CaseInsensitive);
}

void HostedMacAppStore::setSave(bool save)
{
    assignProperty(this, m_save, save, &HostedMacAppStore::saveChanged);
}

void HostedMacAppStore::showDetails(const QJsonObject &app)
{
    m_details = app;
    Q_EMIT detailsChanged();
}

void HostedMacAppStore::closeDetails()
{
    if (!m_details)
        return;
    m_details.reset();
    Q_EMIT detailsChanged();
}

bool HostedMacAppStore::connected() const
{
    return m_remote && m_remote->connected();
}

bool HostedMacAppStore::canRefresh() const
{
    return connected() && !m_scanning && !m_loading;
}

bool HostedMacAppStore::canDownload() const
{
    return connected() && !m_downloading;
}

void HostedMacAppStore::setMessage(const QString &message)
{
    assignProperty(this, m_message, message, &HostedMacAppStore::messageChanged);
}

void HostedMacAppStore::setLoading(bool loading)
{
    assignProperty(this, m_loading, loading, &HostedMacAppStore::loadingChanged);
}

void HostedMacAppStore::setDownloading(std::optional<QString> id)
{
    assignProperty(this, m_downloading, std::move(id), &HostedMacAppStore::downloadingChanged);
}

QString HostedMacAppStore::savedKey() const
{
    return SavedScan::key(savedKeyPrefix, m_remote);
}

QCoro::Task<void> HostedMacAppStore::scan(bool force)
{
    return runScan(QPointer<HostedMacAppStore>(this), force, m_lifetime);
}

void HostedMacAppStore::refresh(bool force)
{
    detach(scan(force));
}

QCoro::Task<void> HostedMacAppStore::runScan(QPointer<HostedMacAppStore> self, bool force, CancellationToken cancel)
{
    if (!self || !self->connected() || self->m_loading)
        co_return;
    if (!bridgeBuildAtLeast(self->m_remote->bridgeBuild(), appsBuild)) {
        self->setMessage(QStringLiteral("Update this computer\u2019s bridge to build 57 to browse its project App "
                                        "Store."));
        co_return;
    }
    self->setLoading(true);
    // Named first: GCC 12 mishandles temporaries inside a co_await expression.
    const QPointer<QObject> owner = self.data();
    const QPointer<BridgeClient> remote = self->m_remote;
    const auto path = QStringLiteral("/apps");
    const auto key = self->savedKey();
    const auto failure = QStringLiteral("Could not refresh. Showing saved apps. ");
    const auto outcome = co_await SavedScan::fetch(owner, remote, path, force, key, failure, cancel);
    if (!self)
        co_return;
    if (outcome.reply)
        self->apply(*outcome.reply);
    if (!outcome.cancelled)
        self->setMessage(outcome.message);
    self->setLoading(false);
}

void HostedMacAppStore::apply(const QJsonObject &reply)
{
    m_apps->setApps(jsonObjects(reply, u"apps"));
    assignProperty(this, m_scanning, jsonBool(reply, u"scanning").value_or(false), &HostedMacAppStore::scanningChanged);
    assignProperty(this, m_updated, jsonDouble(reply, u"updated").value_or(0.0), &HostedMacAppStore::updatedChanged);
}

void HostedMacAppStore::restoreSaved()
{
    if (const auto saved = SavedScan::restore(savedKey()))
        apply(*saved);
}

void HostedMacAppStore::startWatching()
{
    if (watching())
        return;
    const QPointer<HostedMacAppStore> self(this);
    m_watch = TaskHandle::start([self](CancellationToken cancel) { return runWatch(self, std::move(cancel)); });
}

void HostedMacAppStore::stopWatching()
{
    m_watch.cancel();
}

QCoro::Task<void> HostedMacAppStore::runWatch(QPointer<HostedMacAppStore> self, CancellationToken cancel)
{
    if (!self)
        co_return;
    self->restoreSaved();
    co_await runScan(self, false, cancel);
    while (self && !cancel.isCancelled()) {
        const auto pause = self->m_scanning ? std::chrono::seconds(3) : std::chrono::seconds(30);
        co_await self->m_clock->sleep(pause, cancel);
        if (!self || cancel.isCancelled())
            co_return;
        if (self->connected())
            co_await runScan(self, false, cancel);
    }
}

void HostedMacAppStore::startDownload(const QJsonObject &app, const QString &version)
{
    if (m_downloading)
        return;
    detach(download(app, version));
}

QCoro::Task<void> HostedMacAppStore::download(QJsonObject app, QString version)
{
    return runDownload(QPointer<HostedMacAppStore>(this), std::move(app), std::move(version));
}

QCoro::Task<void> HostedMacAppStore::runDownload(QPointer<HostedMacAppStore> self, QJsonObject app, QString version)
{
    if (!self || !self->m_remote)
        co_return;
    if (!DownloadRun::versionAllowed(self->m_remote->bridgeBuild(), version)) {
        self->setMessage(QStringLiteral("Update this computer\u2019s bridge to build 59 to choose a specific "
                                        "version."));
        co_return;
    }
    self->setDownloading(textOf(app, u"id"));
    self->setMessage(QStringLiteral("Preparing ") + textOf(app, u"name") + QStringLiteral("\u2026"));
    const auto lifetime = self->m_lifetime;
    // Named first: GCC 12 mishandles temporaries inside a co_await expression.
    const QPointer<QObject> owner = self.data();
    auto run = DownloadRun::downloadApp(self->m_remote, app, version, self->m_clock, lifetime);
    const auto show = [self](const QString &message) { self->setMessage(message); };
    const auto stop = [self] { self->setDownloading(std::nullopt); };
    const auto fetched = co_await DownloadRun::settle(owner, std::move(run), show, stop);
    if (!fetched)
        co_return;
    assignProperty(self.data(), self->m_downloaded, fetched->file, &HostedMacAppStore::downloadedChanged);
    self->setSave(true);
    self->setMessage(QStringLiteral("Download complete. Choose where to save ") + QFileInfo(fetched->file).fileName() +
                     QStringLiteral("."));
    self->setDownloading(std::nullopt);
}

void HostedMacAppStore::saveSucceeded(const QString &location)
{
    setMessage(QStringLiteral("Saved ") + QFileInfo(location).fileName());
}

void HostedMacAppStore::saveFailed(const QString &description)
{
    setMessage(description);
}
