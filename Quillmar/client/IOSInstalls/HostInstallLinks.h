#pragma once

#include "Core/Async.h"
#include "IOSInstalls/OtherIOSInstallerModel.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>
#include <QUrl>
#include <optional>

class Clock;
class BridgeClient;
class QTimer;

// Which releases of a bridge a list shows: the companion app's or the others', narrowed by bundle, project,
// version and build.
struct InstallLinkFilter
{
    bool showQuillmar = true;
    QString bundle;
    QString project;
    QString version;
    QString build;

    bool accepts(const QJsonObject &release) const;
};

// The releases of the rows that pass the filter, in the bridge's order.
class VisibleReleases : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    VisibleReleases(InstallLinkFilter filter, QObject *parent = nullptr);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    InstallLinkFilter m_filter;
};

// The installation links that one bridge hosts: kept per profile so that they stay usable offline, read every
// 5 s while shown and connected and at once after a publication on that profile, opened, shared and revoked.
class HostInstallLinks : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    static constexpr qint64 linksBuild = 56;
    static constexpr QLatin1StringView savedKeyPrefix{"ios-install-links-"};
    static constexpr std::chrono::seconds pollInterval{5};

    HostInstallLinks(BridgeClient *remote, InstallLinkFilter filter, Clock *clock = nullptr, QObject *parent = nullptr);
    ~HostInstallLinks() override;

    BridgeClient *remote() const;
    Clock *clock() const { return m_clock; }
    const InstallLinkFilter &filter() const { return m_filter; }
    JsonRowsModel *rows() const { return m_rows; }
    VisibleReleases *visibleRows() const { return m_visible; }
    QList<QJsonObject> visibleReleases() const;
    const QString &message() const { return m_message; }
    bool refreshing() const { return m_refreshing; }
    const std::optional<QString> &revoking() const { return m_revoking; }
    void askToRevoke(const QString &id);
    void cancelRevoke();
    // The confirmation's action: revokes the release asked about.
    void confirmRevoke();
    bool connected() const;
    bool canRefresh() const;

    // The release's installer page: only https, or http on the loopback interface, addresses are links.
    static std::optional<QUrl> installerURL(const QJsonObject &release);
    static std::optional<QDateTime> expiry(const QJsonObject &release);
    // A ready release with a usable address and an expiry has a link block.
    static bool hasLinkBlock(const QJsonObject &release);
    bool isExpired(const QJsonObject &release) const;
    static QString expiryLine(const QJsonObject &release);
    static QString versionLine(const QJsonObject &release);
    static QString shareSubject(const QJsonObject &release);
    static QString shareMessage(const QJsonObject &release);

    void loadSavedLinks();
    QCoro::Task<void> refresh();
    QCoro::Task<void> revoke(QString id);
    // Saved links, a refresh, then one every 5 s while connected; a ticker re-reads expiry every minute.
    void startWatching();
    void stopWatching();
    bool watching() const { return m_watch.isValid() && !m_watch.isFinished(); }

Q_SIGNALS:
    void messageChanged();
    void refreshingChanged();
    void revokingChanged();
    void connectedChanged();

private:
    static QCoro::Task<void> runRefresh(QPointer<HostInstallLinks> self);
    static QCoro::Task<void> runRevoke(QPointer<HostInstallLinks> self, QString id);
    static QCoro::Task<void> runWatch(QPointer<HostInstallLinks> self, CancellationToken cancel);
    QString savedKey() const;
    void setMessage(const QString &message);
    void setRefreshing(bool refreshing);

    QPointer<BridgeClient> m_remote;
    InstallLinkFilter m_filter;
    Clock *m_clock;
    JsonRowsModel *m_rows;
    VisibleReleases *m_visible;
    QString m_message;
    bool m_refreshing = false;
    std::optional<QString> m_revoking;
    TaskHandle m_watch;
    QTimer *m_ticker;
};
