#include "IOSInstalls/IOSAppsAcrossMachines.h"

#include "BridgeClient/BridgeClient.h"
#include "Core/Json.h"
#include "Fleet/BridgeFleet.h"
#include "IOSInstalls/IOSAppsLibrary.h"
#include "IOSInstalls/VersionComparison.h"

#include <optional>

namespace {
QString textOf(const QJsonObject &object, QStringView key)
{
    return jsonString(object, key).value_or(QString());
}
} // namespace

IOSAppsAcrossMachines::IOSAppsAcrossMachines(BridgeFleet *fleet, Clock *clock, QObject *parent)
    : QObject(parent), m_fleet(fleet), m_clock(clock)
{
    Q_ASSERT(fleet);
    // A connection that comes or goes may move a copy tied in version and build.
    connect(fleet, &BridgeFleet::machinesChanged, this, &IOSAppsAcrossMachines::updateVisible);
    connect(fleet, &BridgeFleet::profilesChanged, this, &IOSAppsAcrossMachines::updateVisible);
}

QHash<QString, QSet<QString>> IOSAppsAcrossMachines::newestCopies(
    const QStringList &profileIDs, const Inventories &inventories,
    const std::function<bool(const QString &)> &connected)
{
    struct Chosen
    {
        QString profileID;
        QJsonObject app;
    };
    QHash<QString, Chosen> chosen;
    for (const auto &profileID : profileIDs) {
        for (const auto &app : inventories.value(profileID)) {
            const auto bundle = textOf(app, u"bundleIdentifier");
            if (bundle.isEmpty())
                continue;
            const auto found = chosen.constFind(bundle);
            if (found == chosen.constEnd()) {
                chosen.insert(bundle, {profileID, app});
                continue;
            }
            auto order = VersionComparison::compareBuilds(textOf(app, u"version"), textOf(found->app, u"version"));
            if (order == 0)
                order = VersionComparison::compareBuilds(textOf(app, u"build"), textOf(found->app, u"build"));
            if (order > 0 || (order == 0 && connected(profileID) && !connected(found->profileID)))
                chosen.insert(bundle, {profileID, app});
        }
    }
    QHash<QString, QSet<QString>> result;
    for (const auto &each : std::as_const(chosen))
        result[each.profileID].insert(textOf(each.app, u"id"));
    return result;
}

QStringList IOSAppsAcrossMachines::profileIDs() const
{
    QStringList ids;
    if (m_fleet) {
        for (const auto &profile : m_fleet->profiles())
            ids.append(profile.id);
    }
    return ids;
}

QHash<QString, QSet<QString>> IOSAppsAcrossMachines::newestCopies() const
{
    const QPointer<BridgeFleet> fleet = m_fleet;
    return newestCopies(profileIDs(), m_inventories, [fleet](const QString &profileID) {
        auto *remote = fleet ? fleet->client(profileID) : nullptr;
        return remote && remote->connected();
    });
}

void IOSAppsAcrossMachines::recordInventory(const QList<QJsonObject> &apps, const QString &profileID)
{
    m_inventories.insert(profileID, apps);
    updateVisible();
}

void IOSAppsAcrossMachines::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    m_search = search;
    for (const auto &library : std::as_const(m_libraries)) {
        if (library)
            library->setSearch(search);
    }
}

IOSAppsLibrary *IOSAppsAcrossMachines::library(const QString &profileID)
{
    if (auto existing = m_libraries.value(profileID))
        return existing;
    auto *remote = m_fleet ? m_fleet->client(profileID) : nullptr;
    if (!remote)
        return nullptr;
    auto *library = new IOSAppsLibrary(remote, m_clock, this);
    library->setSearch(m_search);
    library->setVisibleIDs(newestCopies().value(profileID));
    connect(library, &IOSAppsLibrary::appsUpdated, this,
            [this, profileID](const QList<QJsonObject> &apps) { recordInventory(apps, profileID); });
    connect(library, &IOSAppsLibrary::connectedChanged, this, &IOSAppsAcrossMachines::updateVisible);
    m_libraries.insert(profileID, library);
    return library;
}

void IOSAppsAcrossMachines::updateVisible()
{
    const auto merged = newestCopies();
    for (auto it = m_libraries.cbegin(); it != m_libraries.cend(); ++it) {
        if (it.value())
            it.value()->setVisibleIDs(merged.value(it.key()));
    }
    Q_EMIT mergeChanged();
}
