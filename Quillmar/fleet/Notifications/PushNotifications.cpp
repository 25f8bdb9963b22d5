#include "Notifications/PushNotifications.h"

#include "BridgeClient/BridgeClient.h"
#include "BridgeClient/BuildGate.h"
#include "Core/Clock.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Core/QuillmarError.h"
#include "Fleet/BridgeFleet.h"
#include "IOSInstalls/PropertyList.h"
#include "Platform/UserDefaults.h"

#include <QFile>
#include <QJsonObject>
#include <QUuid>

namespace {
const QString production = QStringLiteral("production");
const QString pushPath = QStringLiteral("/push");

QStringList sortedList(const QSet<QString> &set)
{
    auto list = QStringList(set.cbegin(), set.cend());
    list.sort();
    return list;
}
} // namespace

PushNotifications &PushNotifications::shared()
{
    static auto *instance = new PushNotifications(Clock::system());
    return *instance;
}

PushNotifications::PushNotifications(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock)
{
    if (const auto stored = UserDefaults::standard().stringList(routedProfilesKey))
        m_routedProfiles = QSet<QString>(stored->cbegin(), stored->cend());
}

BridgeFleet *PushNotifications::fleet() const
{
    return m_fleet.data();
}

void PushNotifications::setMessage(const QString &message)
{
    assignProperty(this, m_message, message, &PushNotifications::messageChanged);
}

void PushNotifications::setWorking(bool working)
{
    assignProperty(this, m_working, working, &PushNotifications::workingChanged);
}

void PushNotifications::attach(BridgeFleet *fleet)
{
    m_fleet = fleet;
    // The switch first: while it is off (always, in the program) an attach costs one settings read.
    if (!UserDefaults::standard().boolFor(enabledKey) || m_working || scheduled() || m_deviceToken.isEmpty())
        return;
    m_scheduled = TaskHandle::start(
        [self = QPointer(this), fleet = QPointer(fleet)](CancellationToken) { return self->scheduleSync(fleet); });
}

QCoro::Task<void> PushNotifications::scheduleSync(QPointer<BridgeFleet> fleet)
{
    QPointer self(this);
    try {
        co_await m_clock.sleep(attachDelay);
    } catch (const CancellationError &) {
        // An interrupted wait counts as finished.
    }
    if (!self || !fleet)
        co_return;
    self->m_scheduled = {};
    co_await self->sync(fleet, false);
}

QString PushNotifications::primaryProfileID() const
{
    if (const auto stored = UserDefaults::standard().string(primaryProfileKey))
        return *stored;
    if (!m_fleet || m_fleet->profiles().isEmpty())
        return QStringLiteral("pairing");
    return m_fleet->profiles().first().id;
}

QString PushNotifications::installationID() const
{
    auto &defaults = UserDefaults::standard();
    if (const auto stored = defaults.string(installationIDKey))
        return *stored;
    const auto made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    defaults.setString(installationIDKey, made);
    return made;
}

QString PushNotifications::apsEnvironment() const
{
    if (m_provisioningProfilePath.isEmpty())
        return production;
    QFile file(m_provisioningProfilePath);
    // A signed profile is a few kilobytes; anything near this is not one.
    constexpr qint64 limit = 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
        return production;
    return apsEnvironment(file.read(limit));
}

QString PushNotifications::apsEnvironment(const QByteArray &provisioningProfile)
{
    // The plist sits inside the profile's signature envelope; Latin-1 keeps every byte's position.
    const auto text = QString::fromLatin1(provisioningProfile);
    const auto start = text.indexOf(QLatin1String("<?xml"));
    if (start < 0)
        return production;
    const QLatin1String end("</plist>");
    const auto stop = text.indexOf(end, start);
    if (stop < 0)
        return production;
    const auto plist = PropertyList::parse(text.sliced(start, stop + end.size() - start).toUtf8());
    if (!plist || !plist->isObject())
        return production;
    const auto entitlements = plist->toObject().value(QStringLiteral("Entitlements"));
    const auto environment = entitlements.toObject().value(QStringLiteral("aps-environment"));
    return environment.isString() ? environment.toString() : production;
}

QString PushNotifications::fingerprint(const QJsonArray &bridges, const QString &token, const QString &primary,
                                       bool preview)
{
    // QJsonObject keeps its keys sorted, so equal runs give equal text.
    const QJsonObject value{{QStringLiteral("bridges"), bridges},
                            {QStringLiteral("token"), token},
                            {QStringLiteral("primary"), primary},
                            {QStringLiteral("preview"), preview}};
    return QString::fromLatin1(compactJson(value).toBase64());
}

QCoro::Task<void> PushNotifications::sync(QPointer<BridgeFleet> fleet, bool force)
{
    if (!fleet || !UserDefaults::standard().boolFor(enabledKey) || m_working || m_deviceToken.isEmpty())
        co_return;
    QPointer self(this);
    try {
        co_await run(fleet, force);
    } catch (const CancellationError &) {
        // The fleet or a client went away mid-run.
        if (self)
            self->setWorking(false);
        throw;
    }
}

QCoro::Task<void> PushNotifications::run(QPointer<BridgeFleet> fleet, bool force)
{
    QPointer self(this);
    auto &defaults = UserDefaults::standard();
    const auto primaryID = primaryProfileID();
    const auto &profiles = fleet->profiles();
    if (std::none_of(profiles.cbegin(), profiles.cend(),
                     [&primaryID](const BridgeProfile &profile) { return profile.id == primaryID; }))
        co_return;
    QPointer<BridgeClient> primary = fleet->client(primaryID);
    if (!primary->connected()) {
        setMessage(QStringLiteral("The primary notification bridge is offline. Pushes wait for it to reconnect; there "
                                  "is no automatic second sender."));
        co_return;
    }

    struct Candidate
    {
        QString profileID;
        QPointer<BridgeClient> client;
    };
    QList<Candidate> candidates;
    QJsonArray bridges;
    for (const auto &profile : profiles) {
        auto *client = fleet->client(profile.id);
        if (client->bridgeID().isEmpty())
            continue;
        candidates.append({profile.id, client});
        bridges.append(QJsonObject{{QStringLiteral("bridgeID"), client->bridgeID()},
                                   {QStringLiteral("profileID"), profile.id},
                                   {QStringLiteral("name"), client->machineName()},
                                   {QStringLiteral("endpoint"), client->endpoint()}});
    }
    const auto preview = defaults.boolFor(questionPreviewKey);
    const auto print = fingerprint(bridges, m_deviceToken, primaryID, preview);
    if (!force) {
        if (print == m_lastFingerprint)
            co_return;
        if (m_lastAttempt && m_clock.elapsed() - *m_lastAttempt < repeatInterval)
            co_return;
    }
    const auto totalProfiles = int(profiles.size());

    setWorking(true);
    m_lastAttempt = m_clock.elapsed();
    if (!bridgeBuildAtLeast(primary->bridgeBuild(), minimumBuild)) {
        setMessage(QStringLiteral("Update the primary bridge to build 55 or newer."));
        setWorking(false);
        co_return;
    }

    const auto environment = apsEnvironment();
    const auto installation = installationID();
    QJsonObject registration{{QStringLiteral("action"), QStringLiteral("register-device")},
                             {QStringLiteral("installationID"), installation},
                             {QStringLiteral("deviceToken"), m_deviceToken},
                             {QStringLiteral("topic"), m_topic},
                             {QStringLiteral("environment"), environment},
                             {QStringLiteral("includeQuestionText"), preview},
                             {QStringLiteral("bridges"), bridges}};
    QJsonObject reply;
    try {
        reply = co_await requireAlive(primary)->request(pushPath, registration);
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        requireAlive(self)->setMessage(describeError(error));
        setWorking(false);
        co_return;
    }
    requireAlive(self);

    defaults.setString(registeredPrimaryKey, primaryProfileID());
    QSet<QString> routed;
    for (const auto &relay : jsonObjects(reply, u"relays")) {
        const auto origin = jsonString(relay, u"originBridgeID").value_or(QString());
        const auto candidate = std::find_if(candidates.cbegin(), candidates.cend(), [&origin](const Candidate &c) {
            return c.client && c.client->bridgeID() == origin;
        });
        if (candidate == candidates.cend())
            continue;
        const auto &client = candidate->client;
        if (!client->connected() || !bridgeBuildAtLeast(client->bridgeBuild(), minimumBuild))
            continue;
        const QJsonObject route{{QStringLiteral("action"), QStringLiteral("set-route")},
                                {QStringLiteral("installationID"), installation},
                                {QStringLiteral("primaryBridgeID"), requireAlive(primary)->bridgeID()},
                                {QStringLiteral("primaryEndpoint"), primary->endpoint()},
                                {QStringLiteral("relayToken"), jsonString(relay, u"relayToken").value_or(QString())}};
        try {
            co_await requireAlive(client)->request(pushPath, route);
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &error) {
            // The routes of this run are dropped: what was stored last stays true of the bridges.
            requireAlive(self)->setMessage(describeError(error));
            setWorking(false);
            co_return;
        }
        requireAlive(self);
        routed.insert(candidate->profileID);
    }

    assignProperty(this, m_routedProfiles, routed, &PushNotifications::routedProfilesChanged);
    defaults.setStringList(routedProfilesKey, sortedList(routed));
    if (routed.size() == candidates.size())
        m_lastFingerprint = print;

    const auto machine = requireAlive(primary)->machineName();
    if (jsonStrings(reply, u"configuredEnvironments").contains(environment)) {
        setMessage(QStringLiteral("Background push configured for %1/%2 bridges through %3.")
                       .arg(routed.size())
                       .arg(totalProfiles)
                       .arg(machine));
    } else {
        const auto kind =
            environment == QLatin1String("development") ? QStringLiteral("Sandbox") : QStringLiteral("Production");
        setMessage(QStringLiteral("Device registered. Import an Apple %1 APNs key on %2 to activate delivery.")
                       .arg(kind, machine));
    }
    setWorking(false);
}
