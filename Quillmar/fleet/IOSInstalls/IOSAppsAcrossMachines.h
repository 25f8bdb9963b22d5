#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>

class BridgeFleet;
class Clock;
class IOSAppsLibrary;

// The iOS apps of every paired computer, each app (by bundle identifier) shown once: under the computer that
// holds its newest copy. One library per profile reports its list; the merge gives each its visible ids.
class IOSAppsAcrossMachines : public QObject
{
    Q_OBJECT

public:
    using Inventories = QHash<QString, QList<QJsonObject>>;

    IOSAppsAcrossMachines(BridgeFleet *fleet, Clock *clock = nullptr, QObject *parent = nullptr);

    // The merge over the profiles in the fleet's order; `connected` tells a profile's connection.
    static QHash<QString, QSet<QString>> newestCopies(const QStringList &profileIDs, const Inventories &inventories,
                                                      const std::function<bool(const QString &)> &connected);
    QHash<QString, QSet<QString>> newestCopies() const;

    const Inventories &inventories() const { return m_inventories; }
    void recordInventory(const QList<QJsonObject> &apps, const QString &profileID);

    const QString &search() const { return m_search; }
    void setSearch(const QString &search);
    // The library of a profile of the fleet, made on first use.
    IOSAppsLibrary *library(const QString &profileID);
    QStringList profileIDs() const;

Q_SIGNALS:
    void mergeChanged();

private:
    void updateVisible();

    QPointer<BridgeFleet> m_fleet;
    Clock *m_clock;
    Inventories m_inventories;
    QString m_search;
    QHash<QString, QPointer<IOSAppsLibrary>> m_libraries;
};
