#include "Usage/UsageLimitNotice.h"

#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {
const QString primaryWindow = QStringLiteral("primary");
const QString secondaryWindow = QStringLiteral("secondary");

// Ids are ordered by Unicode code point; QString's own order compares UTF-16 units, which puts
// characters above the surrogate range after supplementary ones.
bool codePointLess(const QString &left, const QString &right)
{
    return left.toUcs4() < right.toUcs4();
}

// The locale's long date without the weekday and with the month abbreviated ("MMM d, yyyy" in
// American English, "d. MMM yyyy" in German); Qt has no abbreviated date style of its own.
QString abbreviatedDateFormat(const QLocale &locale)
{
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    static const QRegularExpression trailing(QStringLiteral("[,\\s]+$"));
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(weekday);
    format.remove(trailing);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format;
}
} // namespace

QDateTime instantFromEpochSeconds(double seconds)
{
    static const double first = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    static const double last = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC).toSecsSinceEpoch();
    if (std::isnan(seconds))
        seconds = 0;
    const double milliseconds = std::round(std::clamp(seconds, first, last) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(milliseconds), Qt::UTC);
}

QString abbreviatedDateTimeText(const QDateTime &instant)
{
    const QLocale locale;
    const QDateTime local = instant.toLocalTime();
    return locale.toString(local.date(), abbreviatedDateFormat(locale)) + QLatin1Char(' ') +
           locale.toString(local.time(), QLocale::ShortFormat);
}

QString numericDateTimeText(const QDateTime &instant)
{
    return QLocale().toString(instant.toLocalTime(), QLocale::ShortFormat);
}

QList<UsageLimitNotice> UsageLimitNotice::notices(const QList<UsageLimit> &limits, const QDateTime &now)
{
    QList<UsageLimitNotice> result;
    const double nowSeconds = now.toMSecsSinceEpoch() / 1000.0;
    for (qsizetype position = 0; position < limits.size(); ++position) {
        const UsageLimit &limit = limits.at(position);
        const QString name = limit.shownName().value_or(QStringLiteral("Codex usage"));
        for (const auto &[windowName, window] :
             {std::pair(primaryWindow, &limit.primary), std::pair(secondaryWindow, &limit.secondary)}) {
            if (!*window || (*window)->usedPercent < 100)
                continue;

            UsageLimitNotice notice;
            const auto &resetsAt = (*window)->resetsAt;
            if (resetsAt && *resetsAt > nowSeconds)
                notice.reset = instantFromEpochSeconds(*resetsAt);
            notice.id = limit.id.value_or(QString::number(position)) + QLatin1Char(':') + windowName;
            notice.name = windowName == secondaryWindow ? name + QStringLiteral(" (longer window)") : name;
            result.append(notice);
        }
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const UsageLimitNotice &a, const UsageLimitNotice &b) { return codePointLess(a.id, b.id); });
    return result;
}

QString UsageLimitNotice::message(const QString &host, const QDateTime &now) const
{
    const QString shownHost = host.isEmpty() ? QStringLiteral("this computer") : host;
    const QString start = QStringLiteral("Usage limit reached on %1: %2").arg(shownHost, name);
    if (!reset)
        return start + QStringLiteral(". Codex has not provided a future reset time.");
    if (*reset > now)
        return start + QStringLiteral(". Next reset: %1.").arg(abbreviatedDateTimeText(*reset));
    return start + QStringLiteral(". The reported reset time has passed; refresh Usage to check availability.");
}
