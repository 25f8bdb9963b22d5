#include "Downloads/ProjectAppStoreModel.h"

#include "Downloads/HostedMacAppStore.h"
#include "Fleet/BridgeFleet.h"

ProjectAppStoreModel::ProjectAppStoreModel(BridgeFleet *fleet, Clock *clock, QObject *parent)
    : RowListModel(parent), m_fleet(fleet), m_clock(clock)
{
    Q_ASSERT(fleet);
    connect(fleet, &BridgeFleet::profilesChanged, this, &ProjectAppStoreModel::followProfiles);
    followProfiles();
}

QVariant ProjectAppStoreModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return at(index.row());
    case StoreRole:
        return QVariant::fromValue<QObject *>(store(index.row()));
    default:
        return {};
    }
}

HostedMacAppStore *ProjectAppStoreModel::store(int row) const
{
    return m_stores.value(at(row));
}

void ProjectAppStoreModel::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    m_search = search;
    for (auto *store : std::as_const(m_stores))
        store->setSearch(search);
    Q_EMIT searchChanged();
}

void ProjectAppStoreModel::setShown(bool shown)
{
    m_shown = shown;
    for (auto *store : std::as_const(m_stores)) {
        if (shown)
            store->startWatching();
        else
            store->stopWatching();
    }
}

void ProjectAppStoreModel::followProfiles()
{
    if (!m_fleet)
        return;
    QList<QString> ids;
    for (const auto &profile : m_fleet->profiles()) {
        ids.append(profile.id);
        if (m_stores.contains(profile.id))
            continue;
        auto *store = new HostedMacAppStore(m_fleet->client(profile.id), m_search, m_clock, this);
        m_stores.insert(profile.id, store);
        if (m_shown)
            store->startWatching();
    }
    syncRows(ids, [](const QString &id) { return id; });
    for (auto it = m_stores.begin(); it != m_stores.end();) {
        if (ids.contains(it.key())) {
            ++it;
            continue;
        }
        delete it.value();
        it = m_stores.erase(it);
    }
}
