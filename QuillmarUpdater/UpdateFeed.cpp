#include "UpdateFeed.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace UpdateFeed {

bool acceptableAddress(const QUrl &url, bool allowLoopbackHttp)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return allowLoopbackHttp && url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

std::optional<QList<Release>> parse(const QByteArray &json, bool allowLoopbackHttp)
{
    if (json.size() > feedLimit)
        return std::nullopt;
    const auto document = QJsonDocument::fromJson(json);
    const auto releases = document.object().value(QStringLiteral("releases"));
    if (!document.isObject() || !releases.isArray())
        return std::nullopt;
    QList<Release> result;
    for (const auto &value : releases.toArray()) {
        if (result.size() >= releaseLimit)
            break;
        const auto object = value.toObject();
        const auto build = object.value(QStringLiteral("build")).toString();
        const auto displayVersion = object.value(QStringLiteral("displayVersion")).toString();
        const QUrl url(object.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
        const auto size = object.value(QStringLiteral("size")).toDouble(-1);
        if (build.isEmpty() || build.size() > 64 || displayVersion.isEmpty() || displayVersion.size() > 64
            || !acceptableAddress(url, allowLoopbackHttp) || size < 1 || size > double(downloadLimit)
            || size != double(qint64(size)))
            continue;
        result.append({build, displayVersion, url, qint64(size)});
    }
    return result;
}

int compareBuilds(const QString &left, const QString &right)
{
    const auto a = left.split(QLatin1Char('.'));
    const auto b = right.split(QLatin1Char('.'));
    for (qsizetype index = 0; index < qMax(a.size(), b.size()); ++index) {
        const auto x = index < a.size() ? a.at(index).toULongLong() : 0;
        const auto y = index < b.size() ? b.at(index).toULongLong() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<Release> newest(const QList<Release> &releases, const QString &currentBuild)
{
    std::optional<Release> found;
    for (const auto &release : releases)
        if (compareBuilds(release.build, currentBuild) > 0 && (!found || compareBuilds(release.build, found->build) > 0))
            found = release;
    return found;
}

} // namespace UpdateFeed
