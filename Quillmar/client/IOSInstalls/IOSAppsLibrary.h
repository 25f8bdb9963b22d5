#pragma once

#include "Core/Async.h"
#include "IOSInstalls/OtherIOSInstallerModel.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>
#include <optional>

class Clock;
class BridgeClient;

// The apps of a library that its computer shows (the merge across computers gave it their ids) and that
// match the search, in the bridge's order.
class VisibleLibraryApps : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setSearch(const QString &search);
    void setVisibleIDs(const QSet<QString> &ids);
    static bool matches(const QJsonObject &app, const QString &search);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QString m_search;
    QSet<QString> m_visibleIDs;
};

// The iPhone and iPad apps that one bridge finds in its project folders ("/ios/apps"): kept per profile so
// that an offline computer still shows them, polled every 5 s while shown and connected, and a signed
// distribution link created for one of them.
class IOSAppsLibrary : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    Q_PROPERTY(double updated READ updated NOTIFY updatedChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    static constexpr qint64 libraryBuild = 57;
    static constexpr qint64 versionBuild = 59;
    static constexpr QLatin1StringView savedKeyPrefix{"other-ios-apps-"};
    static constexpr std::chrono::seconds pollInterval{5};

    IOSAppsLibrary(BridgeClient *remote, Clock *clock = nullptr, QObject *parent = nullptr);
    ~IOSAppsLibrary() override;

    BridgeClient *remote() const;
    JsonRowsModel *apps() const { return m_apps; }
    VisibleLibraryApps *visibleApps() const { return m_visible; }
    QList<QJsonObject> visibleAppList() const;
    void setSearch(const QString &search);
    void setVisibleIDs(const QSet<QString> &ids);
    const QString &message() const { return m_message; }
    bool scanning() const { return m_scanning; }
    double updated() const { return m_updated; }
    bool loading() const { return m_loading; }
    const std::optional<QString> &publishing() const { return m_publishing; }
    bool connected() const;
    bool canScan() const;
    bool canPublish(const QJsonObject &app) const;
    // "<group> / <projectName> · Version <version> · Build <build>".
    static QString detailLine(const QJsonObject &app);

    QCoro::Task<void> scan(bool force);
    void apply(const QJsonObject &reply);
    void restoreSaved();
    QCoro::Task<void> publish(QJsonObject app, QString version);
    // The saved list, a scan, then one every 5 s while connected; a connection coming back scans at once.
    void startWatching();
    void stopWatching();
    bool watching() const { return m_watch.isValid() && !m_watch.isFinished(); }

Q_SIGNALS:
    // Each time a reply or the saved copy is applied.
    void appsUpdated(const QList<QJsonObject> &apps);
    void messageChanged();
    void scanningChanged();
    void updatedChanged();
    void loadingChanged();
    void publishingChanged();
    void connectedChanged();

private:
    static QCoro::Task<void> runScan(QPointer<IOSAppsLibrary> self, bool force);
    static QCoro::Task<void> runWatch(QPointer<IOSAppsLibrary> self, CancellationToken cancel);
    static QCoro::Task<void> runPublish(QPointer<IOSAppsLibrary> self, QJsonObject app, QString version);
    QString savedKey() const;
    void setMessage(const QString &message);
    void setLoading(bool loading);

    QPointer<BridgeClient> m_remote;
    Clock *m_clock;
    JsonRowsModel *m_apps;
    VisibleLibraryApps *m_visible;
    QString m_message;
    bool m_scanning = false;
    double m_updated = 0;
    bool m_loading = false;
    std::optional<QString> m_publishing;
    TaskHandle m_watch;
};
