#include "Usage/UsageState.h"

#include "BridgeClient/BridgeLink.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Core/QuillmarError.h"
#include "Core/ShownText.h"

#include <QDateTime>
#include <QJsonArray>
#include <QLocale>
#include <QPointer>
#include <cmath>

UsageState::UsageState(BridgeLink &link) : m_link(link)
{
    link.onEvent(QStringLiteral("account/rateLimits/updated"), EventStage::Apply,
                 [this](const BridgeEvent &event) { applyRateLimits(event.params); });
    // Every reply names the agent, so a bridge restarted with another agent is noticed even when the
    // connection itself never broke.
    link.onSnapshot([this](const QJsonObject &reply) {
        if (const auto kind = jsonString(reply, u"agent"))
            applyAgent(kind->left(32));
    });
}

void UsageState::setUsage(const QString &usage)
{
    assignProperty(this, m_usage, usage, &UsageState::usageChanged);
}

void UsageState::setRefreshError(const QString &error)
{
    assignProperty(this, m_refreshError, error, &UsageState::refreshErrorChanged);
}

namespace {
// A bridge's text is bounded before it is shown.
constexpr qsizetype longestValue = 200;

// "totalTokens" and "total_tokens" read "Total tokens".
QString label(const QString &key)
{
    QString words;
    for (qsizetype index = 0; index < key.size(); ++index) {
        const QChar character = key.at(index);
        if (character == QLatin1Char('_') || character == QLatin1Char('-')) {
            words.append(QLatin1Char(' '));
        } else if (character.isUpper() && index > 0 && key.at(index - 1).isLower()) {
            words.append(QLatin1Char(' '));
            words.append(character.toLower());
        } else {
            words.append(character);
        }
    }
    words = words.simplified();
    if (!words.isEmpty())
        words[0] = words.at(0).toUpper();
    return words;
}

QString shownValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        if (std::isfinite(number) && number == std::trunc(number) && std::abs(number) < 1e15)
            return QLocale().toString(qint64(number));
        return QLocale().toString(number, 'g', 6);
    }
    case QJsonValue::String:
        return leadingCharacters(value.toString(), longestValue);
    case QJsonValue::Array:
        return QStringLiteral("%1 items").arg(value.toArray().size());
    default:
        return QStringLiteral("—");
    }
}

void describe(const QJsonObject &object, const QString &path, QStringList &rows)
{
    for (auto entry = object.begin(); entry != object.end() && rows.size() < UsageState::maximumRows; ++entry) {
        const auto name = path.isEmpty() ? label(entry.key()) : path + QStringLiteral(" · ") + label(entry.key());
        if (entry->isObject())
            describe(entry->toObject(), name, rows);
        else
            rows.append(leadingCharacters(name, longestValue) + QStringLiteral(": ") + shownValue(*entry));
    }
}
} // namespace

QString UsageState::describeTokenActivity(const QJsonObject &usage)
{
    QStringList rows;
    describe(usage, QString(), rows);
    if (rows.isEmpty())
        return QStringLiteral("No token activity reported.");
    return rows.join(QLatin1Char('\n'));
}

void UsageState::applyRateLimits(const QJsonObject &object)
{
    const auto byID = object.value(u"rateLimitsByLimitId").toObject();
    QList<UsageLimit> limits;
    if (!byID.isEmpty()) {
        // A decoded map keeps its keys sorted, so the cards come in limit-id order.
        for (const auto &value : byID) {
            if (value.isObject())
                limits.append(UsageLimit::fromJson(value.toObject()));
        }
    } else {
        limits.append(UsageLimit::fromJson(object.value(u"rateLimits").toObject()));
    }
    assignProperty(this, m_limits, limits, &UsageState::limitsChanged);
    assignProperty(this, m_limitNotices, UsageLimitNotice::notices(m_limits, QDateTime::currentDateTimeUtc()),
                   &UsageState::limitNoticesChanged);
}

void UsageState::applyAgent(const QString &kind)
{
    if (kind.isEmpty() || kind == m_agent)
        return;
    const bool another = !m_agent.isEmpty();
    m_agent = kind;
    if (!another)
        return;
    assignProperty(this, m_limits, QList<UsageLimit>(), &UsageState::limitsChanged);
    assignProperty(this, m_limitNotices, QList<UsageLimitNotice>(), &UsageState::limitNoticesChanged);
    setUsage(QString());
    setRefreshError(QString());
    // A refused read shows as the refresh error; there is nobody else to tell.
    detach([](QPointer<UsageState> self) -> QCoro::Task<void> {
        try {
            co_await requireAlive(self)->refreshUsage();
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &) {
        }
    }(this));
}

QCoro::Task<void> UsageState::refreshUsage()
{
    QPointer<UsageState> self(this);
    QJsonObject limits;
    try {
        limits = co_await m_link.rpc(QStringLiteral("account/rateLimits/read"), QJsonObject());
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &failure) {
        // The screen says why and keeps the last figures; the caller still learns of the failure.
        requireAlive(self)->setRefreshError(describeError(failure));
        throw;
    }
    requireAlive(self)->setRefreshError(QString());
    applyRateLimits(limits);
    try {
        const auto usage = co_await m_link.rpc(QStringLiteral("account/usage/read"), QJsonObject());
        requireAlive(self)->setUsage(describeTokenActivity(usage));
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &failure) {
        requireAlive(self)->setUsage(QStringLiteral("Token activity unavailable: ") + describeError(failure));
    }
}
