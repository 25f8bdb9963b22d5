#include "Downloads/BuildArtifact.h"

#include <QJsonValue>
#include <cmath>

namespace {
QString text(const QJsonObject &entry, QLatin1StringView key)
{
    const auto value = entry.value(key);
    return value.isString() ? value.toString() : QString();
}

bool flag(const QJsonObject &entry, QLatin1StringView key)
{
    const auto value = entry.value(key);
    return value.isBool() && value.toBool();
}

// Seconds since 1970 as a time; a value no date can hold (beyond the year 9999 either way) reads as none.
QDateTime moment(const QJsonValue &value)
{
    constexpr double limit = 253402300799.0;
    const double seconds = value.isDouble() ? value.toDouble() : 0;
    if (!std::isfinite(seconds) || std::fabs(seconds) > limit)
        return QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc());
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000)), QTimeZone::utc());
}

QString orUnknown(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("unknown") : value;
}
} // namespace

BuildArtifact BuildArtifact::fromJson(const QJsonObject &entry)
{
    BuildArtifact artifact;
    artifact.id = text(entry, QLatin1StringView("id"));
    artifact.name = text(entry, QLatin1StringView("name"));
    artifact.kind = text(entry, QLatin1StringView("kind"));
    artifact.version = text(entry, QLatin1StringView("version"));
    artifact.build = text(entry, QLatin1StringView("build"));
    artifact.path = text(entry, QLatin1StringView("relativePath"));
    artifact.modified = moment(entry.value(QLatin1StringView("modified")));
    artifact.latest = flag(entry, QLatin1StringView("latest"));
    artifact.bundleIdentifier = text(entry, QLatin1StringView("bundleIdentifier"));
    artifact.iosDeviceBuild = flag(entry, QLatin1StringView("iosDeviceBuild"));
    return artifact;
}

QJsonObject BuildArtifact::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("version"), version},
            {QStringLiteral("build"), build},
            {QStringLiteral("relativePath"), path},
            {QStringLiteral("modified"), double(modified.toMSecsSinceEpoch()) / 1000.0},
            {QStringLiteral("latest"), latest},
            {QStringLiteral("bundleIdentifier"), bundleIdentifier},
            {QStringLiteral("iosDeviceBuild"), iosDeviceBuild}};
}

QString BuildArtifact::kindLabel() const
{
    QString label;
    if (kind == QLatin1String("mac"))
        label = QStringLiteral("Desktop app");
    else if (kind == QLatin1String("ios") || kind == QLatin1String("ios-app"))
        label = QStringLiteral("iPhone / iPad");
    else
        label = kind.toUpper();
    return label + QStringLiteral(" \u00b7 Version ") + orUnknown(version) + QStringLiteral(" \u00b7 Build ") +
           orUnknown(build);
}
