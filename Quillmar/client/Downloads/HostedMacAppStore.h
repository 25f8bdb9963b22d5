#pragma once

#include "Core/Async.h"
#include "Core/RowListModel.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>
#include <optional>

class Clock;
class BridgeClient;

// The apps of one bridge's "/apps" reply, one row per app keyed by its "id": a reply changes only the rows
// that differ.
class StoreAppsModel : public RowListModel<QJsonObject>
{
    Q_OBJECT

public:
    enum Role
    {
        AppRole = Qt::UserRole + 1,
        IdRole,
    };

    using RowListModel::RowListModel;

    QVariant data(const QModelIndex &index, int role) const override;
    // A second app with an id already listed is left out: cards are told apart by id.
    void setApps(QList<QJsonObject> apps);
};

// The apps of a store that match its search, in the store's order.
class StoreAppsFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setSearch(const QString &search);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QString m_search;
};

// The store of one paired bridge: the desktop apps built in its projects ("/apps"), kept under the profile
// so that the list survives restarts and lost connections, polled while its section is on screen, filtered
// by the tab's search, and the download and saving of one app at a time.
class HostedMacAppStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    Q_PROPERTY(double updated READ updated NOTIFY updatedChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString downloaded READ downloaded NOTIFY downloadedChanged)
    Q_PROPERTY(bool save READ save WRITE setSave NOTIFY saveChanged)

public:
    // The first bridge build that lists its apps.
    static constexpr qint64 appsBuild = 57;
    static constexpr QLatin1StringView savedKeyPrefix{"project-app-store-"};

    HostedMacAppStore(BridgeClient *remote, const QString &search, Clock *clock = nullptr, QObject *parent = nullptr);
    // A download or scan still running ends at its next step and writes nothing.
    ~HostedMacAppStore() override;

    BridgeClient *remote() const;
    const QString &search() const { return m_search; }
    void setSearch(const QString &search);
    StoreAppsModel *apps() const { return m_apps; }
    // The apps that match the search; the section shows exactly these.
    StoreAppsFilter *filteredApps() const { return m_filtered; }
    static bool matches(const QJsonObject &app, const QString &search);
    const QString &message() const { return m_message; }
    bool scanning() const { return m_scanning; }
    // Seconds since 1970 of the bridge's list; 0 when it gave none.
    double updated() const { return m_updated; }
    bool loading() const { return m_loading; }
    // The id of the app whose download runs.
    const std::optional<QString> &downloading() const { return m_downloading; }
    // The last fetched file; empty before one.
    const QString &downloaded() const { return m_downloaded; }
    bool save() const { return m_save; }
    void setSave(bool save);
    // The app whose details are open.
    const std::optional<QJsonObject> &details() const { return m_details; }
    void showDetails(const QJsonObject &app);
    void closeDetails();

    bool connected() const;
    // The refresh button: connected, and neither scanning nor loading.
    bool canRefresh() const;
    // The Download buttons: connected, and no download of this store running.
    bool canDownload() const;

    // One attempt to fetch the list; nothing while disconnected or while one is in flight.
    QCoro::Task<void> scan(bool force);
    // Starts a scan as a task of its own (the refresh button forces one).
    void refresh(bool force = true);
    void apply(const QJsonObject &reply);
    void restoreSaved();
    // The section came on screen: the saved list, a scan, then a poll every 3 s while the bridge scans, else
    // every 30 s. Leaving the screen stops it.
    void startWatching();
    void stopWatching();
    bool watching() const { return m_watch.isValid() && !m_watch.isFinished(); }

    // Downloads the app's build ("" for its current one), as a task of its own.
    void startDownload(const QJsonObject &app, const QString &version = {});
    QCoro::Task<void> download(QJsonObject app, QString version);
    // The save presenter's outcome.
    void saveSucceeded(const QString &location);
    void saveFailed(const QString &description);

Q_SIGNALS:
    void searchChanged();
    void messageChanged();
    void scanningChanged();
    void updatedChanged();
    void loadingChanged();
    void downloadingChanged();
    void downloadedChanged();
    void saveChanged();
    void detailsChanged();
    void connectedChanged();

private:
    static QCoro::Task<void> runScan(QPointer<HostedMacAppStore> self, bool force, CancellationToken cancel);
    static QCoro::Task<void> runWatch(QPointer<HostedMacAppStore> self, CancellationToken cancel);
    static QCoro::Task<void> runDownload(QPointer<HostedMacAppStore> self, QJsonObject app, QString version);
    QString savedKey() const;
    void setMessage(const QString &message);
    void setLoading(bool loading);
    void setDownloading(std::optional<QString> id);

    QPointer<BridgeClient> m_remote;
    Clock *m_clock;
    StoreAppsModel *m_apps;
    StoreAppsFilter *m_filtered;
    QString m_search;
    QString m_message;
    bool m_scanning = false;
    double m_updated = 0;
    bool m_loading = false;
    std::optional<QString> m_downloading;
    QString m_downloaded;
    bool m_save = false;
    std::optional<QJsonObject> m_details;
    TaskHandle m_watch;
    // Cancelled with the store, so that its downloads stop at their next step.
    CancellationToken m_lifetime;
};
