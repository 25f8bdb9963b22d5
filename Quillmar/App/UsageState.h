#pragma once

#include "App/UsageLimitNotice.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class Remote;

// The account usage that one bridge reports: its rate limits, the notices they raise and the token
// activity.
class UsageState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<QJsonObject> limits READ limits NOTIFY limitsChanged)
    Q_PROPERTY(QList<UsageLimitNotice> limitNotices READ limitNotices NOTIFY limitNoticesChanged)
    Q_PROPERTY(QString usage READ usage NOTIFY usageChanged)

public:
    // Registers its event handler with the client.
    explicit UsageState(Remote &remote);

    const QList<QJsonObject> &limits() const { return m_limits; }
    const QList<UsageLimitNotice> &limitNotices() const { return m_limitNotices; }
    const QString &usage() const { return m_usage; }
    void setUsage(const QString &usage);

    // The limits of an "account/rateLimits/read" result or update: each of "rateLimitsByLimitId",
    // else the one "rateLimits".
    void applyRateLimits(const QJsonObject &object);

Q_SIGNALS:
    void limitsChanged();
    void limitNoticesChanged();
    void usageChanged();

private:
    QList<QJsonObject> m_limits;
    QList<UsageLimitNotice> m_limitNotices;
    QString m_usage;
};
