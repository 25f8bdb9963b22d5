#include "Downloads/AppStoreDetailsModel.h"

#include "BridgeClient/BridgeClient.h"
#include "Core/Json.h"
#include "Core/Observable.h"

#include <QTimeZone>
#include <cmath>

namespace {
QString textOf(const QJsonObject &object, QStringView key)
{
    return jsonString(object, key).value_or(QString());
}
} // namespace

AppStoreDetailsModel::AppStoreDetailsModel(BridgeClient *remote, QJsonObject app, bool iOS, Action action,
                                           QObject *parent)
    : QObject(parent), m_remote(remote), m_app(std::move(app)), m_iOS(iOS), m_action(std::move(action))
{
    if (remote)
        connect(remote, &BridgeClient::connectedChanged, this, &AppStoreDetailsModel::connectedChanged);
}

BridgeClient *AppStoreDetailsModel::remote() const
{
    return m_remote;
}

void AppStoreDetailsModel::setSelected(const QString &versionID)
{
    assignProperty(this, m_selected, versionID, &AppStoreDetailsModel::selectedChanged);
}

QString AppStoreDetailsModel::text(QStringView key) const
{
    return textOf(m_app, key);
}

QList<QJsonObject> AppStoreDetailsModel::versions() const
{
    const auto listed = jsonObjects(m_app, u"versions");
    return listed.isEmpty() ? QList<QJsonObject>{m_app} : listed;
}

QJsonObject AppStoreDetailsModel::selectedVersion() const
{
    const auto all = versions();
    for (const auto &version : all) {
        if (textOf(version, u"versionID") == m_selected)
            return version;
    }
    return all.first();
}

QString AppStoreDetailsModel::versionLabel(int position) const
{
    const auto version = versions().value(position);
    return textOf(version, u"version") + QStringLiteral(" \u00b7 Build ") + textOf(version, u"build") +
           (position == 0 ? QStringLiteral(" (Latest)") : QString());
}

QString AppStoreDetailsModel::description() const
{
    const auto given = text(u"description");
    return given.isEmpty() ? QStringLiteral("Developed in ") + text(u"projectName") + QLatin1Char('.') : given;
}

QString AppStoreDetailsModel::kindLine() const
{
    return m_iOS ? QStringLiteral("iPhone / iPad") : QStringLiteral("Desktop app");
}

QString AppStoreDetailsModel::requirement() const
{
    const auto minimum = text(u"minimumSystemVersion");
    return minimum.isEmpty() ? QString() : minimum + QStringLiteral(" or later");
}

std::optional<QDateTime> AppStoreDetailsModel::buildDate() const
{
    const auto modified = jsonDouble(selectedVersion(), u"modified");
    // A number past any calendar (a hostile record) reads as none rather than overflowing.
    if (!modified || std::abs(*modified) > 1e11)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(*modified * 1000.0), QTimeZone::utc()).toLocalTime();
}

bool AppStoreDetailsModel::showsDowngradeWarning() const
{
    return m_selected != textOf(versions().first(), u"versionID");
}

bool AppStoreDetailsModel::actionEnabled() const
{
    if (!m_remote || !m_remote->connected())
        return false;
    return !m_iOS || jsonBool(selectedVersion(), u"canDistribute").value_or(false);
}

std::optional<QString> AppStoreDetailsModel::distributionNote() const
{
    if (!m_iOS || jsonBool(selectedVersion(), u"canDistribute").value_or(false))
        return std::nullopt;
    return textOf(selectedVersion(), u"message");
}

void AppStoreDetailsModel::selectLatest()
{
    setSelected(textOf(versions().first(), u"versionID"));
}

void AppStoreDetailsModel::performAction()
{
    if (!actionEnabled())
        return;
    const auto chosen = m_selected;
    if (!m_iOS)
        Q_EMIT dismissRequested();
    if (m_action)
        m_action(chosen);
}
