#include "IOSInstalls/HostInstallLinks.h"

#include "BridgeClient/BridgeClient.h"
#include "BridgeClient/BuildGate.h"
#include "Core/Clock.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Core/QuillmarError.h"
#include "IOSInstalls/InstallLinkPublisher.h"
#include "IOSInstalls/InstallLinksBus.h"
#include "Platform/UserDefaults.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTimer>

namespace {
QString textOf(const QJsonObject &object, QStringView key)
{
    return jsonString(object, key).value_or(QString());
}
} // namespace

bool InstallLinkFilter::accepts(const QJsonObject &release) const
{
    const auto bundleIdentifier = textOf(release, u"bundleIdentifier");
    if (InstallLinkPublisher::isCompanionBundle(bundleIdentifier) != showQuillmar)
        return false;
    if (!bundle.isEmpty() && bundle != bundleIdentifier)
        return false;
    if (!project.isEmpty()) {
        const auto wanted = project.startsWith(u"folder:") ? project.mid(7) : project;
        if (wanted != textOf(release, u"project"))
            return false;
    }
    if (!version.isEmpty() && version != textOf(release, u"version"))
        return false;
    return build.isEmpty() || build == textOf(release, u"build");
}

VisibleReleases::VisibleReleases(InstallLinkFilter filter, QObject *parent)
    : QSortFilterProxyModel(parent), m_filter(std::move(filter))
{
}

bool VisibleReleases::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const auto release =
        sourceModel()->index(sourceRow, 0, sourceParent).data(JsonRowsModel::ObjectRole).toJsonObject();
    return m_filter.accepts(release);
}

HostInstallLinks::HostInstallLinks(BridgeClient *remote, InstallLinkFilter filter, Clock *clock, QObject *parent)
    : QObject(parent), m_remote(remote), m_filter(std::move(filter)), m_clock(clock ? clock : &Clock::system()),
      m_rows(new JsonRowsModel(this)), m_visible(new VisibleReleases(m_filter, this))
{
    Q_ASSERT(remote);
    m_visible->setSourceModel(m_rows);
    connect(remote, &BridgeClient::connectedChanged, this, &HostInstallLinks::connectedChanged);
    connect(&InstallLinksBus::instance(), &InstallLinksBus::linksChanged, this, [this](const QString &profileID) {
        if (m_remote && profileID == m_remote->profileID())
            detach(refresh());
    });
    // Rows show whether their link has expired; the ticker redraws them as time passes.
    m_ticker = m_clock->ticker(std::chrono::minutes(1), this, [this] { m_rows->touchAll(); });
}

HostInstallLinks::~HostInstallLinks()
{
    m_watch.cancel();
}

BridgeClient *HostInstallLinks::remote() const
{
    return m_remote;
}

QList<QJsonObject> HostInstallLinks::visibleReleases() const
{
    QList<QJsonObject> result;
    for (const auto &each : m_rows->rowValues()) {
        if (m_filter.accepts(each))
            result.append(each);
    }
    return result;
}

void HostInstallLinks::askToRevoke(const QString &id)
{
    assignProperty(this, m_revoking, std::optional<QString>(id), &HostInstallLinks::revokingChanged);
}

void HostInstallLinks::cancelRevoke()
{
    assignProperty(this, m_revoking, std::optional<QString>(), &HostInstallLinks::revokingChanged);
}

void HostInstallLinks::confirmRevoke()
{
    if (!m_revoking)
        return;
    const auto id = *m_revoking;
    cancelRevoke();
    detach(revoke(id));
}

bool HostInstallLinks::connected() const
{
    return m_remote && m_remote->connected();
}

bool HostInstallLinks::canRefresh() const
{
    return connected() && !m_refreshing;
}

std::optional<QUrl> HostInstallLinks::installerURL(const QJsonObject &release)
{
    const auto text = textOf(release, u"url");
    if (text.isEmpty() || text.size() > 4096)
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    const auto scheme = url.scheme().toLower();
    if (scheme == u"https")
        return url;
    if (scheme == u"http") {
        const auto host = url.host();
        if (host == u"localhost" || QHostAddress(host).isLoopback())
            return url;
    }
    return std::nullopt;
}

std::optional<QDateTime> HostInstallLinks::expiry(const QJsonObject &release)
{
    const auto seconds = jsonDouble(release, u"expires");
    if (!seconds || std::abs(*seconds) > 1e13)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(*seconds * 1000.0), QTimeZone::utc());
}

bool HostInstallLinks::hasLinkBlock(const QJsonObject &release)
{
    return textOf(release, u"status") == u"ready" && installerURL(release) && expiry(release);
}

bool HostInstallLinks::isExpired(const QJsonObject &release) const
{
    const auto when = expiry(release);
    return !when || *when <= m_clock->now();
}

QString HostInstallLinks::expiryLine(const QJsonObject &release)
{
    const auto when = expiry(release).value_or(QDateTime());
    const QLocale locale;
    const auto date = locale.toString(when.toLocalTime(), QLocale::ShortFormat);
    const auto devices = jsonInteger(release, u"registeredDevices").value_or(0);
    return QStringLiteral("Link expires ") + date + QStringLiteral(" \u00b7 ") + QString::number(devices) +
           QStringLiteral(" registered devices");
}

QString HostInstallLinks::versionLine(const QJsonObject &release)
{
    return QStringLiteral("Version ") + textOf(release, u"version") + QStringLiteral(" \u00b7 Build ") +
           textOf(release, u"build");
}

QString HostInstallLinks::shareSubject(const QJsonObject &release)
{
    return QStringLiteral("Install ") + textOf(release, u"name");
}

QString HostInstallLinks::shareMessage(const QJsonObject &release)
{
    return versionLine(release) + QStringLiteral(". Open in Safari on the iPhone with Tailscale connected.");
}

QString HostInstallLinks::savedKey() const
{
    return QString(savedKeyPrefix) + (m_remote ? m_remote->profileID() : QString());
}

void HostInstallLinks::setMessage(const QString &message)
{
    assignProperty(this, m_message, message, &HostInstallLinks::messageChanged);
}

void HostInstallLinks::setRefreshing(bool refreshing)
{
    assignProperty(this, m_refreshing, refreshing, &HostInstallLinks::refreshingChanged);
}

void HostInstallLinks::loadSavedLinks()
{
    const auto data = UserDefaults::standard().data(savedKey());
    if (!data)
        return;
    const auto document = QJsonDocument::fromJson(*data);
    if (!document.isArray())
        return;
    QList<QJsonObject> releases;
    for (const auto &each : document.array()) {
        if (!each.isObject())
            return;
        releases.append(each.toObject());
    }
    m_rows->setObjects(releases);
}

QCoro::Task<void> HostInstallLinks::refresh()
{
    return runRefresh(QPointer<HostInstallLinks>(this));
}

QCoro::Task<void> HostInstallLinks::revoke(QString id)
{
    return runRevoke(QPointer<HostInstallLinks>(this), std::move(id));
}

QCoro::Task<void> HostInstallLinks::runRefresh(QPointer<HostInstallLinks> self)
{
    if (!self || !self->connected() || self->m_refreshing)
        co_return;
    if (!bridgeBuildAtLeast(self->m_remote->bridgeBuild(), linksBuild)) {
        self->setMessage(QStringLiteral("Bridge build 56 is required for installation links."));
        co_return;
    }
    self->setRefreshing(true);
    const QPointer<BridgeClient> remote = self->m_remote;
    std::optional<QJsonObject> reply;
    QString failure;
    try {
        reply = co_await remote->request(QStringLiteral("/ios/distribution"), std::nullopt, 10);
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!self)
        co_return;
    if (!reply) {
        self->setMessage(QStringLiteral("Could not refresh. Saved links may have expired or been revoked. ") +
                         failure);
        self->setRefreshing(false);
        co_return;
    }
    const auto releases = jsonObjectArray(*reply, u"releases");
    self->m_rows->setObjects(jsonObjects(*reply, u"releases"));
    UserDefaults::standard().setData(self->savedKey(), QJsonDocument(releases).toJson(QJsonDocument::Compact));
    self->setMessage({});
    self->setRefreshing(false);
}

QCoro::Task<void> HostInstallLinks::runRevoke(QPointer<HostInstallLinks> self, QString id)
{
    if (!self || !self->m_remote)
        co_return;
    const QPointer<BridgeClient> remote = self->m_remote;
    QJsonObject body;
    body.insert(QStringLiteral("action"), QStringLiteral("revoke"));
    body.insert(QStringLiteral("id"), id);
    bool accepted = false;
    QString failure;
    try {
        co_await remote->request(QStringLiteral("/ios/distribution"), body);
        accepted = true;
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!self)
        co_return;
    if (!accepted) {
        self->setMessage(failure);
        co_return;
    }
    co_await runRefresh(self);
}

void HostInstallLinks::startWatching()
{
    m_ticker->start();
    if (watching())
        return;
    const QPointer<HostInstallLinks> self(this);
    m_watch = TaskHandle::start([self](CancellationToken cancel) { return runWatch(self, std::move(cancel)); });
}

void HostInstallLinks::stopWatching()
{
    m_ticker->stop();
    m_watch.cancel();
}

QCoro::Task<void> HostInstallLinks::runWatch(QPointer<HostInstallLinks> self, CancellationToken cancel)
{
    if (!self)
        co_return;
    self->loadSavedLinks();
    co_await runRefresh(self);
    while (self && !cancel.isCancelled()) {
        co_await self->m_clock->sleep(pollInterval, cancel);
        if (!self || cancel.isCancelled())
            co_return;
        if (self->connected())
            co_await runRefresh(self);
    }
}
