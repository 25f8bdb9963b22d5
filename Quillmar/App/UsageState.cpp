#include "App/UsageState.h"

#include "BridgeClient/Remote.h"
#include "Core/Observable.h"

#include <QDateTime>

UsageState::UsageState(Remote &remote)
{
    remote.onEvent(QStringLiteral("account/rateLimits/updated"),
                   [this](const BridgeEvent &event) { applyRateLimits(event.params); });
}

void UsageState::setUsage(const QString &usage)
{
    assignProperty(this, m_usage, usage, &UsageState::usageChanged);
}

void UsageState::applyRateLimits(const QJsonObject &object)
{
    const auto byID = object.value(u"rateLimitsByLimitId").toObject();
    QList<QJsonObject> limits;
    if (!byID.isEmpty()) {
        // A decoded map keeps its keys sorted, so the cards come in limit-id order.
        for (const auto &value : byID) {
            if (value.isObject())
                limits.append(value.toObject());
        }
    } else {
        limits.append(object.value(u"rateLimits").toObject());
    }
    assignProperty(this, m_limits, limits, &UsageState::limitsChanged);
    assignProperty(this, m_limitNotices, UsageLimitNotice::notices(m_limits, QDateTime::currentDateTimeUtc()),
                   &UsageState::limitNoticesChanged);
}
