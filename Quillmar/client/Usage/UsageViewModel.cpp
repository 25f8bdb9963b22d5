#include "Usage/UsageViewModel.h"

#include "Core/Observable.h"
#include "Usage/UsageLimitNotice.h"

#include <algorithm>
#include <cmath>

void UsageViewModel::setLimits(const QList<UsageLimit> &limits)
{
    if (m_limits == limits)
        return;
    // A card stays with its limit id, so a limit that comes or goes leaves the other cards alone.
    int row = 0;
    for (const auto &limit : limits) {
        // Cards whose limit is no longer listed from here on go.
        while (row < m_limits.size() && std::none_of(limits.cbegin() + row, limits.cend(), [&](const UsageLimit &next) {
                   return next.id == m_limits.at(row).id;
               }))
            removeCard(row);
        if (row < m_limits.size() && m_limits.at(row).id == limit.id) {
            if (m_limits.at(row) != limit) {
                m_limits[row] = limit;
                m_cards[row] = card(limit);
                Q_EMIT dataChanged(index(row), index(row));
            }
        } else {
            insertCard(row, limit);
        }
        ++row;
    }
    while (row < m_limits.size())
        removeCard(row);
    Q_EMIT limitsChanged();
}

void UsageViewModel::insertCard(int row, const UsageLimit &limit)
{
    beginInsertRows({}, row, row);
    m_limits.insert(row, limit);
    m_cards.insert(row, card(limit));
    endInsertRows();
}

void UsageViewModel::removeCard(int row)
{
    beginRemoveRows({}, row, row);
    m_limits.removeAt(row);
    m_cards.removeAt(row);
    endRemoveRows();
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

int UsageViewModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_cards.size());
}

QVariant UsageViewModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        role != Qt::DisplayRole)
        return {};
    return m_cards.at(index.row()).title;
}

UsageLimitCard UsageViewModel::card(const UsageLimit &limit)
{
    UsageLimitCard card{cardTitle(limit), {}};
    for (const auto &window : {limit.primary, limit.secondary}) {
        if (window)
            card.rows.append(limitRow(*window));
    }
    return card;
}

QString UsageViewModel::cardTitle(const UsageLimit &limit)
{
    return limit.shownName().value_or(QString());
}

UsageLimitRow UsageViewModel::limitRow(const UsageWindow &window)
{
    const double used = window.usedPercent;
    UsageLimitRow row;
    row.durationText = durationText(window.durationMinutes);
    // Written from the truncated double itself, so a figure beyond any integer type stays defined;
    // adding 0 turns the -0 of a small negative figure into 0.
    row.percentText = QStringLiteral("%1% used").arg(std::trunc(used) + 0.0, 0, 'f', 0);
    row.barValue = std::clamp(used, 0.0, 100.0);
    row.emphasised = used > 85;
    if (window.resetsAt)
        row.resetText = QStringLiteral("Resets %1").arg(numericDateTimeText(instantFromEpochSeconds(*window.resetsAt)));
    return row;
}
