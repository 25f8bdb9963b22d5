#pragma once

#include "Core/RowListModel.h"

#include <QHash>
#include <QPointer>
#include <QString>

class BridgeFleet;
class Clock;
class HostedMacAppStore;

// The App Store tab: one store per bridge profile, in the fleet's order, made or dropped as profiles come and
// go, and the one search text that every store and the iOS library filter by.
class ProjectAppStoreModel : public RowListModel<QString>
{
    Q_OBJECT
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)

public:
    enum Role
    {
        StoreRole = Qt::UserRole + 1,
    };

    explicit ProjectAppStoreModel(BridgeFleet *fleet, Clock *clock = nullptr, QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role) const override;
    HostedMacAppStore *store(int row) const;
    HostedMacAppStore *storeFor(const QString &profileID) const { return m_stores.value(profileID); }

    const QString &search() const { return m_search; }
    // Reaches every store, also those made before.
    void setSearch(const QString &search);

    // The tab is on screen or left it: every store's polling follows.
    void setShown(bool shown);
    bool shown() const { return m_shown; }

Q_SIGNALS:
    void searchChanged();

private:
    void followProfiles();

    QPointer<BridgeFleet> m_fleet;
    Clock *m_clock;
    QHash<QString, HostedMacAppStore *> m_stores;
    QString m_search;
    bool m_shown = false;
};
