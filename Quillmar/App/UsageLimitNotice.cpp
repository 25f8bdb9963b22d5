#include "App/UsageLimitNotice.h"

#include "Core/Json.h"

#include <QTimeZone>
#include <algorithm>

namespace {
// The last second of the year 9999: a reset beyond it is not a date this program can show.
constexpr double latestReset = 253402300799.0;
} // namespace

QList<UsageLimitNotice> UsageLimitNotice::notices(const QList<QJsonObject> &limits, const QDateTime &now)
{
    const double nowSeconds = double(now.toMSecsSinceEpoch()) / 1000.0;
    QList<UsageLimitNotice> result;
    for (qsizetype index = 0; index < limits.size(); ++index) {
        const auto &limit = limits.at(index);
        const auto limitID = jsonString(limit, u"limitId");
        const auto limitName = jsonString(limit, u"limitName");
        const QString name = limitName && !limitName->isEmpty() ? *limitName
                             : limitID                          ? *limitID
                                                                : QStringLiteral("Codex usage");
        for (const auto &window : {QStringLiteral("primary"), QStringLiteral("secondary")}) {
            const auto usage = jsonObject(limit, window);
            if (!usage)
                continue;
            const auto used = jsonDouble(*usage, u"usedPercent");
            if (!used || *used < 100)
                continue;
            UsageLimitNotice notice;
            notice.id = limitID.value_or(QString::number(index)) + QLatin1Char(':') + window;
            notice.name = window == QLatin1String("secondary") ? name + QStringLiteral(" (longer window)") : name;
            const auto resetsAt = jsonDouble(*usage, u"resetsAt");
            if (resetsAt && *resetsAt > nowSeconds) {
                const double seconds = std::min(*resetsAt, latestReset);
                notice.reset = QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), Qt::UTC);
            }
            result.append(notice);
        }
    }
    std::stable_sort(result.begin(), result.end(), [](const UsageLimitNotice &a, const UsageLimitNotice &b) {
        return a.id.toUcs4() < b.id.toUcs4();
    });
    return result;
}
