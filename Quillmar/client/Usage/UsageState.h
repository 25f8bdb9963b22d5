#pragma once

#include "Core/Async.h"
#include "Usage/UsageLimitNotice.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class BridgeLink;

// The account usage that one bridge reports: its rate limits, the notices they raise and the token
// activity.
class UsageState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<UsageLimit> limits READ limits NOTIFY limitsChanged)
    Q_PROPERTY(QList<UsageLimitNotice> limitNotices READ limitNotices NOTIFY limitNoticesChanged)
    Q_PROPERTY(QString usage READ usage NOTIFY usageChanged)
    Q_PROPERTY(QString refreshError READ refreshError NOTIFY refreshErrorChanged)

public:
    // Registers its event and snapshot handlers with the client.
    explicit UsageState(BridgeLink &link);

    const QList<UsageLimit> &limits() const { return m_limits; }
    const QList<UsageLimitNotice> &limitNotices() const { return m_limitNotices; }
    const QString &usage() const { return m_usage; }
    void setUsage(const QString &usage);
    // Why the last refresh of the limits failed, in the bridge's words; empty after one that worked.
    const QString &refreshError() const { return m_refreshError; }
    void setRefreshError(const QString &error);

    // The token activity of an "account/usage/read" result as the user reads it: one "Label: value" line
    // per figure ("Total tokens: 1,234"), nested figures named by their path, at most `maximumRows` lines.
    static QString describeTokenActivity(const QJsonObject &usage);
    static constexpr int maximumRows = 40;

    // The limits of an "account/rateLimits/read" result or update: each of "rateLimitsByLimitId",
    // else the one "rateLimits".
    void applyRateLimits(const QJsonObject &object);

    // The agent behind the bridge ("codex", "simulated"), as each "/events" reply names it. What
    // another agent reported (its plan, limits and activity) is not this one's: it goes, and a refresh
    // reads the new agent's. An empty kind (a bridge too old to say) changes nothing.
    void applyAgent(const QString &kind);
    const QString &agent() const { return m_agent; }

    // Reads the rate limits, then the token activity. A failed read of the limits keeps the last figures
    // and says why; one of the activity is shown in its place.
    QCoro::Task<void> refreshUsage();

Q_SIGNALS:
    void limitsChanged();
    void limitNoticesChanged();
    void usageChanged();
    void refreshErrorChanged();

private:
    BridgeLink &m_link;
    QList<UsageLimit> m_limits;
    QList<UsageLimitNotice> m_limitNotices;
    QString m_usage;
    QString m_refreshError;
    QString m_agent;
};
