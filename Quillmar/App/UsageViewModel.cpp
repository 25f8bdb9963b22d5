#include "App/UsageViewModel.h"

#include "App/UsageLimitNotice.h"
#include "Core/Json.h"
#include "Core/Observable.h"

#include <algorithm>
#include <cmath>

void UsageViewModel::setLimits(const QList<QJsonObject> &limits)
{
    assignProperty(this, m_limits, limits, &UsageViewModel::limitsChanged);
}

void UsageViewModel::setUsage(const QString &usage)
{
    assignProperty(this, m_usage, usage, &UsageViewModel::usageChanged);
}

void UsageViewModel::setConnected(bool connected)
{
    assignProperty(this, m_connected, connected, &UsageViewModel::connectedChanged);
}

void UsageViewModel::setError(const QString &error)
{
    assignProperty(this, m_error, error, &UsageViewModel::errorChanged);
}

QString UsageViewModel::durationText(qint64 minutes)
{
    constexpr qint64 hour = 60;
    constexpr qint64 day = 24 * hour;
    if (minutes <= 0)
        return QStringLiteral("Usage window");
    if (minutes % day == 0)
        return QStringLiteral("%1-day window").arg(minutes / day);
    if (minutes % hour == 0)
        return QStringLiteral("%1-hour window").arg(minutes / hour);
    return QStringLiteral("%1-minute window").arg(minutes);
}

QList<UsageLimitCard> UsageViewModel::cards() const
{
    QList<UsageLimitCard> cards;
    for (const QJsonObject &limit : m_limits) {
        UsageLimitCard card{cardTitle(limit), {}};
        for (const auto *window : {"primary", "secondary"}) {
            if (auto row = limitRow(QString::fromLatin1(window), limit))
                card.rows.append(*row);
        }
        cards.append(card);
    }
    return cards;
}

QString UsageViewModel::cardTitle(const QJsonObject &limit)
{
    const auto name = jsonString(limit, u"limitName");
    if (name && !name->isEmpty())
        return *name;
    return jsonString(limit, u"limitId").value_or(QString());
}

std::optional<UsageLimitRow> UsageViewModel::limitRow(const QString &window, const QJsonObject &limit)
{
    const QJsonObject values = jsonObject(limit, window).value_or(QJsonObject());
    const auto used = jsonDouble(values, u"usedPercent");
    if (!used)
        return std::nullopt;

    UsageLimitRow row;
    const qint64 minutes = jsonInteger(values, u"windowDurationMins").value_or(0);
    row.durationText = durationText(minutes);
    // Written from the truncated double itself, so a figure beyond any integer type stays defined;
    // adding 0 turns the -0 of a small negative figure into 0.
    row.percentText = QStringLiteral("%1% used").arg(std::trunc(*used) + 0.0, 0, 'f', 0);
    row.barValue = std::clamp(*used, 0.0, 100.0);
    row.emphasised = *used > 85;
    if (const auto resetsAt = jsonDouble(values, u"resetsAt"))
        row.resetText = QStringLiteral("Resets %1").arg(numericDateTimeText(instantFromEpochSeconds(*resetsAt)));
    return row;
}
