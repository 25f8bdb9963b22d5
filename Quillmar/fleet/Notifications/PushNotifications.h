#pragma once

#include "Core/Async.h"
#include "Platform/NotificationCenter.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <chrono>
#include <optional>

class BridgeFleet;
class Clock;

// The one coordinator that registers this device for background push with the primary bridge and asks
// every other paired bridge to relay its events there. A run needs the switch "background-push-enabled"
// and a device token. This computer asks no push service for a token, so in the program the coordinator
// only keeps the fleet: its alerts come through the bridges' open "/events" polls instead.
class PushNotifications : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(QSet<QString> routedProfiles READ routedProfiles NOTIFY routedProfilesChanged)

public:
    static inline const QString enabledKey = QStringLiteral("background-push-enabled");
    static inline const QString primaryProfileKey = QStringLiteral("push-primary-profile");
    static inline const QString questionPreviewKey = QStringLiteral("push-question-preview");
    static inline const QString installationIDKey = QStringLiteral("push-installation-id");
    static inline const QString registeredPrimaryKey = QStringLiteral("push-registered-primary");
    static inline const QString routedProfilesKey = QStringLiteral("push-routed-profiles");
    static inline const QString initialMessage =
        QStringLiteral("Background push notifications have not been configured.");
    static constexpr qint64 minimumBuild = 55;
    static constexpr std::chrono::seconds repeatInterval{30};
    static constexpr std::chrono::seconds attachDelay{1};

    static PushNotifications &shared();

    // A coordinator of its own on the given clock (tests); the program uses shared().
    explicit PushNotifications(Clock &clock, QObject *parent = nullptr);

    const QString &message() const { return m_message; }
    bool working() const { return m_working; }
    const QSet<QString> &routedProfiles() const { return m_routedProfiles; }
    // A delayed run waits to begin.
    bool scheduled() const { return m_scheduled.isValid() && !m_scheduled.isFinished(); }

    BridgeFleet *fleet() const;
    // Keeps the fleet weakly and, when a run is allowed, starts one a second later. Called after every
    // relayed client change, at start-up and when the push settings are shown.
    void attach(BridgeFleet *fleet);
    // "push-primary-profile", else the fleet's first profile, else "pairing".
    QString primaryProfileID() const;
    // One registration run; `force` skips the repeat guard. Never throws but for a cancellation.
    QCoro::Task<void> sync(QPointer<BridgeFleet> fleet, bool force);
    // Made once, an upper-case UUID, and sent with every request of this installation.
    QString installationID() const;
    // The "aps-environment" of the provisioning profile given at start; "production" without one.
    QString apsEnvironment() const;
    static QString apsEnvironment(const QByteArray &provisioningProfile);

    // The push service's token for this device; nothing in the program sets it.
    const QString &deviceToken() const { return m_deviceToken; }
    void setDeviceToken(const QString &token) { m_deviceToken = token; }
    // The application's bundle identifier, sent as the pushes' "topic".
    const QString &topic() const { return m_topic; }
    void setTopic(const QString &topic) { m_topic = topic; }
    void setProvisioningProfilePath(const QString &path) { m_provisioningProfilePath = path; }

    static QString fingerprint(const QJsonArray &bridges, const QString &token, const QString &primary, bool preview);

Q_SIGNALS:
    void messageChanged();
    void workingChanged();
    void routedProfilesChanged();

private:
    QCoro::Task<void> scheduleSync(QPointer<BridgeFleet> fleet);
    QCoro::Task<void> run(QPointer<BridgeFleet> fleet, bool force);
    void setMessage(const QString &message);
    void setWorking(bool working);

    Clock &m_clock;
    QString m_message = initialMessage;
    bool m_working = false;
    QSet<QString> m_routedProfiles;
    QPointer<BridgeFleet> m_fleet;
    QString m_deviceToken;
    QString m_topic;
    QString m_provisioningProfilePath;
    QString m_lastFingerprint;
    // On the monotonic clock; none is the distant past.
    std::optional<std::chrono::milliseconds> m_lastAttempt;
    TaskHandle m_scheduled;
};
