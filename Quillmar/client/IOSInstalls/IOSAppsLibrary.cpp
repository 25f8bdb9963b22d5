#include "IOSInstalls/IOSAppsLibrary.h"

#include "BridgeClient/BridgeClient.h"
#include "BridgeClient/BuildGate.h"
#include "Core/Clock.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Core/QuillmarError.h"
#include "Downloads/SavedScan.h"
#include "IOSInstalls/InstallLinksBus.h"

#include <QUuid>

namespace {
QString textOf(const QJsonObject &object, QStringView key)
{
    return jsonString(object, key).value_or(QString());
}
} // namespace

void VisibleLibraryApps::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    m_search = search;
    invalidateFilter();
}

void VisibleLibraryApps::setVisibleIDs(const QSet<QString> &ids)
{
    if (ids == m_visibleIDs)
        return;
    m_visibleIDs = ids;
    invalidateFilter();
}

bool VisibleLibraryApps::matches(const QJsonObject &app, const QString &search)
{
    if (search.isEmpty())
        return true;
    const auto joined = textOf(app, u"name") + QLatin1Char(' ') + textOf(app, u"projectName") + QLatin1Char(' ') +
                        textOf(app, u"bundleIdentifier");
    return joined.contains(search, Qt::CaseInsensitive);
}

bool VisibleLibraryApps::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const auto app = sourceModel()->index(sourceRow, 0, sourceParent).data(JsonRowsModel::ObjectRole).toJsonObject();
    return m_visibleIDs.contains(textOf(app, u"id")) && matches(app, m_search);
}

IOSAppsLibrary::IOSAppsLibrary(BridgeClient *remote, Clock *clock, QObject *parent)
    : QObject(parent), m_remote(remote), m_clock(clock ? clock : &Clock::system()), m_apps(new JsonRowsModel(this)),
      m_visible(new VisibleLibraryApps(this))
{
    Q_ASSERT(remote);
    m_visible->setSourceModel(m_apps);
    connect(remote, &BridgeClient::connectedChanged, this, [this] {
        Q_EMIT connectedChanged();
        if (connected() && watching())
            detach(scan(false));
    });
}

IOSAppsLibrary::~IOSAppsLibrary()
{
    m_watch.cancel();
}

BridgeClient *IOSAppsLibrary::remote() const
{
    return m_remote;
}

QList<QJsonObject> IOSAppsLibrary::visibleAppList() const
{
    QList<QJsonObject> result;
    for (int row = 0; row < m_visible->rowCount(); ++row)
        result.append(m_visible->index(row, 0).data(JsonRowsModel::ObjectRole).toJsonObject());
    return result;
}

void IOSAppsLibrary::setSearch(const QString &search)
{
    m_visible->setSearch(search);
}

void IOSAppsLibrary::setVisibleIDs(const QSet<QString> &ids)
{
    m_visible->setVisibleIDs(ids);
}

bool IOSAppsLibrary::connected() const
{
    return m_remote && m_remote->connected();
}

bool IOSAppsLibrary::canScan() const
{
    return connected() && !m_scanning && !m_loading;
}

bool IOSAppsLibrary::canPublish(const QJsonObject &app) const
{
    return connected() && !m_publishing && jsonBool(app, u"canDistribute").value_or(false);
}

QString IOSAppsLibrary::detailLine(const QJsonObject &app)
{
    return textOf(app, u"group") + QStringLiteral(" / ") + textOf(app, u"projectName") +
           QStringLiteral(" \u00b7 Version ") + textOf(app, u"version") + QStringLiteral(" \u00b7 Build ") +
           textOf(app, u"build");
}

QString IOSAppsLibrary::savedKey() const
{
    return SavedScan::key(savedKeyPrefix, m_remote);
}

void IOSAppsLibrary::setMessage(const QString &message)
{
    assignProperty(this, m_message, message, &IOSAppsLibrary::messageChanged);
}

void IOSAppsLibrary::setLoading(bool loading)
{
    assignProperty(this, m_loading, loading, &IOSAppsLibrary::loadingChanged);
}

QCoro::Task<void> IOSAppsLibrary::scan(bool force)
{
    return runScan(QPointer<IOSAppsLibrary>(this), force);
}

QCoro::Task<void> IOSAppsLibrary::runScan(QPointer<IOSAppsLibrary> self, bool force)
{
    if (!self || !self->connected() || self->m_loading)
        co_return;
    if (!bridgeBuildAtLeast(self->m_remote->bridgeBuild(), libraryBuild)) {
        self->setMessage(QStringLiteral("Update this computer\u2019s bridge to build 57 for automatic discovery "
                                        "across projects."));
        co_return;
    }
    self->setLoading(true);
    // Named first: GCC 12 mishandles temporaries inside a co_await expression.
    const QPointer<QObject> owner = self.data();
    const QPointer<BridgeClient> remote = self->m_remote;
    const auto path = QStringLiteral("/ios/apps");
    const auto key = self->savedKey();
    const auto failure = QStringLiteral("Could not refresh the iOS app library. ");
    const CancellationToken never;
    const auto outcome = co_await SavedScan::fetch(owner, remote, path, force, key, failure, never);
    if (!self)
        co_return;
    if (outcome.reply)
        self->apply(*outcome.reply);
    self->setMessage(outcome.message);
    self->setLoading(false);
}

void IOSAppsLibrary::apply(const QJsonObject &reply)
{
    const auto apps = jsonObjects(reply, u"apps");
    m_apps->setObjects(apps);
    Q_EMIT appsUpdated(apps);
    assignProperty(this, m_updated, jsonDouble(reply, u"updated").value_or(0.0), &IOSAppsLibrary::updatedChanged);
    assignProperty(this, m_scanning, jsonBool(reply, u"scanning").value_or(false), &IOSAppsLibrary::scanningChanged);
}

void IOSAppsLibrary::restoreSaved()
{
    if (const auto saved = SavedScan::restore(savedKey()))
        apply(*saved);
}

QCoro::Task<void> IOSAppsLibrary::publish(QJsonObject app, QString version)
{
    return runPublish(QPointer<IOSAppsLibrary>(this), std::move(app), std::move(version));
}

QCoro::Task<void> IOSAppsLibrary::runPublish(QPointer<IOSAppsLibrary> self, QJsonObject app, QString version)
{
    if (!self || !self->m_remote || self->m_publishing)
        co_return;
    const QPointer<BridgeClient> remote = self->m_remote;
    if (!version.isEmpty() && !bridgeBuildAtLeast(remote->bridgeBuild(), versionBuild)) {
        self->setMessage(QStringLiteral("Update this computer\u2019s bridge to build 59 to choose a specific "
                                        "version."));
        co_return;
    }
    assignProperty(self.data(), self->m_publishing, std::optional<QString>(textOf(app, u"id")),
                   &IOSAppsLibrary::publishingChanged);
    const QJsonObject body{{"action", "publish"},
                           {"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()},
                           {"libraryApp", textOf(app, u"id")},
                           {"version", version},
                           {"baseURL", remote->endpoint()}};
    bool accepted = false;
    QString failure;
    try {
        co_await remote->request(QStringLiteral("/ios/distribution"), body, 20);
        accepted = true;
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!self)
        co_return;
    if (accepted) {
        self->setMessage(QStringLiteral("Creating ") + textOf(app, u"name") +
                         QStringLiteral("\u2019s signed distribution link. Open this app\u2019s details for progress "
                                        "and Share link."));
        if (remote)
            InstallLinksBus::post(remote->profileID());
    } else {
        self->setMessage(QStringLiteral("Check saved link status before trying again. ") + failure);
    }
    assignProperty(self.data(), self->m_publishing, std::optional<QString>(), &IOSAppsLibrary::publishingChanged);
}

void IOSAppsLibrary::startWatching()
{
    if (watching())
        return;
    const QPointer<IOSAppsLibrary> self(this);
    m_watch = TaskHandle::start([self](CancellationToken cancel) { return runWatch(self, std::move(cancel)); });
}

void IOSAppsLibrary::stopWatching()
{
    m_watch.cancel();
}

QCoro::Task<void> IOSAppsLibrary::runWatch(QPointer<IOSAppsLibrary> self, CancellationToken cancel)
{
    if (!self)
        co_return;
    self->restoreSaved();
    co_await runScan(self, false);
    while (self && !cancel.isCancelled()) {
        co_await self->m_clock->sleep(pollInterval, cancel);
        if (!self || cancel.isCancelled())
            co_return;
        if (self->connected())
            co_await runScan(self, false);
    }
}
