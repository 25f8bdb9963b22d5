#include "IOSInstalls/DeviceTools.h"

#include "IOSInstalls/DeviceToolRunner.h"
#include "IOSInstalls/MobileInstallError.h"
#include "IOSInstalls/PropertyList.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

using namespace std::chrono_literals;

namespace {
// More devices than anyone plugs in; a longer list is not trusted.
constexpr int deviceLimit = 32;
constexpr auto pairRetry = 2s;

const QString &unableToListDevices()
{
    static const QString text = QStringLiteral("unable to retrieve device list");
    return text;
}

QJsonObject success(QJsonObject result)
{
    return QJsonObject{{QStringLiteral("info"), QJsonObject{{QStringLiteral("outcome"), QStringLiteral("success")}}},
                       {QStringLiteral("result"), result}};
}

[[noreturn]] void failWith(const DeviceToolRun &run)
{
    throw MobileInstallError(DeviceToolRunner::describeToolFailure(run.log));
}

// The property list in a tool's merged output: from its XML declaration (or first "<plist") to its end.
std::optional<QJsonValue> propertyListIn(const QString &log)
{
    auto start = log.indexOf(QStringLiteral("<?xml"));
    if (start < 0)
        start = log.indexOf(QStringLiteral("<plist"));
    const auto end = log.lastIndexOf(QStringLiteral("</plist>"));
    if (start < 0 || end < start)
        return std::nullopt;
    return PropertyList::parse(log.mid(start, end - start + 8).toUtf8());
}

std::optional<QString> textAt(const QJsonObject &object, const QString &key)
{
    const auto value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}
} // namespace

DeviceTools::DeviceTools(QPointer<Clock> clock) : m_clock(std::move(clock)) {}

QString DeviceTools::identifierFor(const QString &udid)
{
    // A fixed namespace of ours, so one UDID always gives the same identifier.
    static const QUuid space(QStringLiteral("6f1c2b9e-5a47-4d3e-9c8b-2e7d41a0b5c3"));
    return QUuid::createUuidV5(space, udid).toString(QUuid::WithoutBraces).toUpper();
}

QString DeviceTools::udidFor(const QString &identifier) const
{
    const auto udid = m_udids.value(identifier.toUpper());
    if (udid.isEmpty())
        throw MobileInstallError(QStringLiteral("Refresh the devices list, then try again."));
    return udid;
}

QCoro::Task<QJsonObject> DeviceTools::command(QStringList arguments, int timeoutSeconds)
{
    const auto &a = arguments;
    if (a == QStringList{QStringLiteral("list"), QStringLiteral("devices")})
        co_return co_await listDevices(timeoutSeconds);
    if (a.size() == 7 && a[0] == u"device" && a[1] == u"info" && a[2] == u"apps" && a[3] == u"--device" &&
        a[5] == u"--bundle-id")
        co_return co_await installedApps(udidFor(a[4]), a[6], timeoutSeconds);
    if (a.size() == 4 && a[0] == u"manage" && a[1] == u"pair" && a[2] == u"--device")
        co_return co_await pair(udidFor(a[3]), timeoutSeconds);
    if (a.size() == 6 && a[0] == u"device" && a[1] == u"install" && a[2] == u"app" && a[3] == u"--device")
        co_return co_await install(udidFor(a[4]), a[5], timeoutSeconds);
    throw MobileInstallError(DeviceToolRunner::genericFailure());
}

// (Each tool run is named before it is awaited: GCC 12 miscompiles braced lists inside a co_await.)
QCoro::Task<QJsonObject> DeviceTools::listDevices(int timeoutSeconds)
{
    // "<UDID> (USB)" or "<UDID> (Network)", one a line; a phone on both is one device, by USB.
    auto listing = DeviceToolRunner::execute(QStringLiteral("idevice_id"), {}, timeoutSeconds, m_clock);
    const auto listed = co_await std::move(listing);
    QList<std::pair<QString, bool>> attached; // UDID, by USB
    if (listed.exitCode != 0) {
        // No usbmuxd running: no device can be reached, which is an empty list, not a failure.
        if (!listed.log.toLower().contains(unableToListDevices()))
            failWith(listed);
    } else {
        static const QRegularExpression line(
            QStringLiteral("\\A([A-Za-z0-9][A-Za-z0-9-]{7,79}) \\((USB|Network)\\)\\z"));
        for (const auto &text : listed.log.split(u'\n', Qt::SkipEmptyParts)) {
            const auto match = line.match(text.trimmed());
            if (!match.hasMatch())
                failWith(listed);
            const auto udid = match.captured(1);
            const bool usb = match.captured(2) == u"USB";
            auto known = std::find_if(attached.begin(), attached.end(), [&](const auto &d) { return d.first == udid; });
            if (known != attached.end())
                known->second = known->second || usb;
            else if (attached.size() < deviceLimit)
                attached.append({udid, usb});
        }
    }

    QSet<QString> paired;
    if (!attached.isEmpty()) {
        auto pairList =
            DeviceToolRunner::execute(QStringLiteral("idevicepair"), {QStringLiteral("list")}, timeoutSeconds, m_clock);
        const auto pairs = co_await std::move(pairList);
        DeviceToolRunner::requireSuccess(pairs);
        for (const auto &text : pairs.log.split(u'\n', Qt::SkipEmptyParts))
            paired.insert(text.trimmed());
    }

    QJsonArray records;
    QHash<QString, QString> udids;
    for (const auto &[udid, usb] : attached) {
        // "-s": the simple query, which never starts the pairing handshake on an untrusted phone.
        auto infoRun = DeviceToolRunner::execute(
            QStringLiteral("ideviceinfo"), {QStringLiteral("-u"), udid, QStringLiteral("-s"), QStringLiteral("-x")},
            timeoutSeconds, m_clock);
        const auto info = co_await std::move(infoRun);
        DeviceToolRunner::requireSuccess(info);
        const auto list = propertyListIn(info.log);
        if (!list || !list->isObject())
            failWith(info);
        const auto values = list->toObject();
        QJsonObject hardware{{QStringLiteral("reality"), QStringLiteral("physical")}, {QStringLiteral("udid"), udid}};
        if (const auto kind = textAt(values, QStringLiteral("DeviceClass")))
            hardware.insert(QStringLiteral("deviceType"), *kind);
        if (const auto product = textAt(values, QStringLiteral("ProductType")))
            hardware.insert(QStringLiteral("productType"), *product);
        QJsonObject device;
        if (const auto name = textAt(values, QStringLiteral("DeviceName")))
            device.insert(QStringLiteral("name"), *name);
        const QJsonObject connection{
            {QStringLiteral("pairingState"),
             paired.contains(udid) ? QStringLiteral("paired") : QStringLiteral("unpaired")},
            {QStringLiteral("state"), QStringLiteral("connected")},
            {QStringLiteral("transportType"), usb ? QStringLiteral("wired") : QStringLiteral("localNetwork")}};
        const auto identifier = identifierFor(udid);
        udids.insert(identifier, udid);
        records.append(QJsonObject{{QStringLiteral("identifier"), identifier},
                                   {QStringLiteral("hardwareProperties"), hardware},
                                   {QStringLiteral("connectionProperties"), connection},
                                   {QStringLiteral("deviceProperties"), device}});
    }
    m_udids = udids;
    co_return success(QJsonObject{{QStringLiteral("devices"), records}});
}

QCoro::Task<QJsonObject> DeviceTools::installedApps(QString udid, QString bundleIdentifier, int timeoutSeconds)
{
    auto appsRun = DeviceToolRunner::execute(
        QStringLiteral("ideviceinstaller"),
        {QStringLiteral("-u"), udid, QStringLiteral("-l"), QStringLiteral("-o"), QStringLiteral("xml")}, timeoutSeconds,
        m_clock);
    const auto run = co_await std::move(appsRun);
    DeviceToolRunner::requireSuccess(run);
    const auto list = propertyListIn(run.log);
    if (!list || !list->isArray())
        failWith(run);
    QJsonArray apps;
    for (const auto &entry : list->toArray()) {
        const auto app = entry.toObject();
        if (textAt(app, QStringLiteral("CFBundleIdentifier")) != bundleIdentifier)
            continue;
        QJsonObject found{{QStringLiteral("bundleIdentifier"), bundleIdentifier}};
        if (const auto version = textAt(app, QStringLiteral("CFBundleShortVersionString")))
            found.insert(QStringLiteral("version"), *version);
        if (const auto build = textAt(app, QStringLiteral("CFBundleVersion")))
            found.insert(QStringLiteral("bundleVersion"), *build);
        apps.append(found);
    }
    co_return success(QJsonObject{{QStringLiteral("apps"), apps}});
}

QCoro::Task<QJsonObject> DeviceTools::pair(QString udid, int timeoutSeconds)
{
    const auto start = requireAlive(m_clock)->elapsed();
    const auto limit = std::chrono::seconds(timeoutSeconds);
    for (;;) {
        auto pairRun =
            DeviceToolRunner::execute(QStringLiteral("idevicepair"),
                                      {QStringLiteral("-u"), udid, QStringLiteral("pair")}, timeoutSeconds, m_clock);
        const auto run = co_await std::move(pairRun);
        if (run.exitCode == 0 && run.log.contains(QStringLiteral("SUCCESS: Paired with device")))
            co_return success({});
        // The phone shows its trust prompt, or waits for its passcode: ask again until the user answers.
        const auto lowered = run.log.toLower();
        const bool waiting = lowered.contains(QStringLiteral("accept the trust dialog")) ||
                             lowered.contains(QStringLiteral("passcode is set"));
        if (!waiting || requireAlive(m_clock)->elapsed() - start + pairRetry > limit)
            failWith(run);
        co_await requireAlive(m_clock)->sleep(pairRetry);
    }
}

QCoro::Task<QJsonObject> DeviceTools::install(QString udid, QString appFolder, int timeoutSeconds)
{
    auto installRun = DeviceToolRunner::execute(QStringLiteral("ideviceinstaller"),
                                                {QStringLiteral("-u"), udid, QStringLiteral("-i"), appFolder},
                                                timeoutSeconds, m_clock);
    const auto run = co_await std::move(installRun);
    // It exits 0 also when the phone went away part of the way through: only its last word counts.
    if (run.exitCode != 0 || !run.log.contains(QStringLiteral("Install: Complete")))
        failWith(run);
    co_return success({});
}

QCoro::Task<void> DeviceTools::enableWireless(QString wirelessIdentifier)
{
    if (!DeviceToolRunner::isWirelessIdentifier(wirelessIdentifier))
        throw MobileInstallError(
            QStringLiteral("Refresh the devices list to get a valid device identifier for Wi-Fi setup."));
    auto enableRun = DeviceToolRunner::execute(QStringLiteral("quillmar-device-wifi"),
                                               {QStringLiteral("enable"), wirelessIdentifier}, 120, m_clock);
    const auto enable = co_await std::move(enableRun);
    DeviceToolRunner::requireSuccess(enable);
    auto checkRun = DeviceToolRunner::execute(QStringLiteral("quillmar-device-wifi"),
                                              {QStringLiteral("check"), wirelessIdentifier}, 40, m_clock);
    const auto check = co_await std::move(checkRun);
    DeviceToolRunner::requireSuccess(check);
}

namespace {
// A run holds the tools until it ends: the installer that holds the hooks may go first (at exit).
QCoro::Task<QJsonObject> commandKeeping(std::shared_ptr<DeviceTools> tools, QStringList arguments, int timeoutSeconds)
{
    auto run = tools->command(std::move(arguments), timeoutSeconds);
    co_return co_await std::move(run);
}

QCoro::Task<void> enableWirelessKeeping(std::shared_ptr<DeviceTools> tools, QString identifier)
{
    auto run = tools->enableWireless(std::move(identifier));
    co_await std::move(run);
}
} // namespace

DeviceTools::Command DeviceTools::commandHook(std::shared_ptr<DeviceTools> tools)
{
    return [tools](QStringList arguments, int timeoutSeconds) {
        return commandKeeping(tools, std::move(arguments), timeoutSeconds);
    };
}

DeviceTools::WirelessCommand DeviceTools::wirelessHook(std::shared_ptr<DeviceTools> tools)
{
    return [tools](QString identifier) { return enableWirelessKeeping(tools, std::move(identifier)); };
}
