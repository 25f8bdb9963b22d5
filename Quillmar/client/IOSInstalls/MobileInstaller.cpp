#include "IOSInstalls/MobileInstaller.h"

#include "Core/Async.h"
#include "Core/Observable.h"
#include "IOSInstalls/MobileInstallError.h"
#include "IOSInstalls/MobileInstallLease.h"
#include "IOSInstalls/PropertyList.h"
#include "IOSInstalls/VersionComparison.h"
#include "Platform/AppPaths.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QUuid>

namespace {
const QString selectionKey = QStringLiteral("mobile-update-device");
const QString registeredKey = QStringLiteral("registered-mobile-payload");
constexpr qint64 infoLimit = 1 << 20;
// More entries than an app folder holds; a longer archive is not unpacked.
constexpr int entryLimit = 20000;

QString noPayload()
{
    return QStringLiteral("This Quillmar does not include an iPhone build. Install the latest Quillmar.");
}
QString notThisRelease()
{
    return QStringLiteral("The included iPhone app does not match this release. Install the latest Quillmar.");
}
QString notPrepared()
{
    return QStringLiteral("The included mobile app could not be prepared. Install Quillmar again.");
}
QString pairFirst()
{
    return QStringLiteral(
        "Connect by USB, unlock the device, then choose Pair device and approve Apple's trust prompts.");
}

QString describe(std::exception_ptr error)
{
    return describeError(error);
}

QString versionLine(const MobileRelease &release)
{
    return QStringLiteral("Version ") + release.version + QStringLiteral(" · Build ") + release.build;
}

struct ProcessEnd
{
    int exitCode = -1;
    QByteArray output;
};

// Runs a program to its end without blocking; nothing when it cannot start.
QCoro::Task<std::optional<ProcessEnd>> runProcess(QString program, QStringList arguments)
{
    std::shared_ptr<QProcess> process(new QProcess, [](QProcess *p) {
        p->disconnect();
        if (p->state() != QProcess::NotRunning)
            p->kill();
        p->deleteLater();
    });
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto output = std::make_shared<QByteArray>();
    auto finished = std::make_shared<bool>(false);
    AsyncEvent ended;
    QProcess *raw = process.get();
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, [raw, output] {
        // A listing is bounded; what is past the bound is not read.
        if (output->size() < (8 << 20))
            output->append(raw->readAllStandardOutput());
        else
            raw->kill();
    });
    QObject::connect(raw, &QProcess::finished, raw, [finished, ended] {
        *finished = true;
        ended.fire();
    });
    QObject::connect(raw, &QProcess::errorOccurred, raw, [ended](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            ended.fire();
    });
    process->start();
    co_await ended;
    if (!*finished)
        co_return std::nullopt;
    output->append(process->readAllStandardOutput());
    co_return ProcessEnd{process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1, *output};
}

// Every link in the folder stays inside it.
bool linksStayInside(const QString &root)
{
    const auto base = QFileInfo(root).canonicalFilePath() + u'/';
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const auto info = QFileInfo(it.next());
        if (!info.isSymLink())
            continue;
        const auto target = info.canonicalFilePath();
        if (target.isEmpty() || !target.startsWith(base))
            return false;
    }
    return true;
}

MobileInstaller *sharedInstaller = nullptr;
} // namespace

MobileInstaller::MobileInstaller(Setup setup, QObject *parent) : QObject(parent), m_setup(std::move(setup))
{
    m_payloadFolder = m_setup.payloadFolder;
    if (auto *store = m_setup.preferences) {
        m_selectedDevice = store->string(selectionKey).value_or(QString());
        const auto registered = store->string(registeredKey);
        if (registered && QFileInfo(QDir(*registered).filePath(QStringLiteral("Quillmar.app/Info.plist"))).isFile())
            m_payloadFolder = *registered;
    }
}

MobileInstaller::~MobileInstaller()
{
    if (sharedInstaller == this)
        sharedInstaller = nullptr;
}

MobileInstaller *MobileInstaller::shared()
{
    return sharedInstaller;
}

void MobileInstaller::setShared(MobileInstaller *installer)
{
    sharedInstaller = installer;
}

void MobileInstaller::setSelectedDevice(const QString &identifier)
{
    const bool changed = m_selectedDevice != identifier;
    m_selectedDevice = identifier;
    m_installedBuild.reset();
    setInstalledDescription(QString());
    if (m_setup.preferences)
        m_setup.preferences->setString(selectionKey, identifier);
    if (changed)
        Q_EMIT selectedDeviceChanged();
}

std::optional<PairedMobileDevice> MobileInstaller::selectedDeviceRecord() const
{
    if (m_selectedDevice.isEmpty())
        return std::nullopt;
    for (const auto &device : m_devices) {
        if (device.id == m_selectedDevice)
            return device;
    }
    return std::nullopt;
}

bool MobileInstaller::canPair() const
{
    const auto record = selectedDeviceRecord();
    return !m_busy && record && !record->paired;
}

bool MobileInstaller::canEnableWirelessUpdates() const
{
    const auto record = selectedDeviceRecord();
    return !m_busy && record && record->paired && record->wirelessIdentifier;
}

bool MobileInstaller::canInstall() const
{
    const auto record = selectedDeviceRecord();
    if (m_busy || !m_release || !record || !record->paired)
        return false;
    return !m_installedBuild || VersionComparison::isBuildNewer(m_release->build, *m_installedBuild);
}

bool MobileInstaller::canRegisterDevice() const
{
    const auto record = selectedDeviceRecord();
    return !m_busy && record && record->wirelessIdentifier;
}

bool MobileInstaller::lacksWirelessIdentifier() const
{
    const auto record = selectedDeviceRecord();
    return record && record->paired && !record->wirelessIdentifier;
}

MobileRelease MobileInstaller::readRelease(const QString &appFolder, const std::optional<QString> &expectedBuild)
{
    QFile file(QDir(appFolder).filePath(QStringLiteral("Info.plist")));
    if (!file.open(QIODevice::ReadOnly))
        throw QuillmarError(QStringLiteral("MobilePayload"), 1,
                            QStringLiteral("Could not read %1: %2.").arg(file.fileName(), file.errorString()));
    const auto parsed = PropertyList::parse(file.read(infoLimit + 1));
    if (!parsed)
        throw QuillmarError(QStringLiteral("MobilePayload"), 2,
                            QStringLiteral("%1 is not a readable property list.").arg(file.fileName()));
    const auto info = parsed->toObject();
    const auto text = [&info](const char *key) {
        const auto value = info.value(QLatin1StringView(key));
        return value.isString() ? value.toString() : QString();
    };
    bool forIPhone = false;
    const auto platforms = info.value(QStringLiteral("CFBundleSupportedPlatforms"));
    if (platforms.isArray()) {
        forIPhone = true;
        bool listed = false;
        for (const auto &platform : platforms.toArray()) {
            forIPhone = forIPhone && platform.isString();
            listed = listed || platform == QStringLiteral("iPhoneOS");
        }
        forIPhone = forIPhone && listed;
    }
    const auto version = text("CFBundleShortVersionString");
    const auto build = text("CFBundleVersion");
    if (text("CFBundleIdentifier") != QLatin1StringView(bundleIdentifier) || !forIPhone || version.isEmpty() ||
        build.isEmpty() || (expectedBuild && build != *expectedBuild))
        throw MobileInstallError(notThisRelease());
    return MobileRelease{appFolder, version, build};
}

std::optional<std::pair<QString, QString>> MobileInstaller::parseInstalledVersion(const QJsonObject &reply)
{
    const auto result = reply.value(QStringLiteral("result")).toObject();
    const auto apps = result.value(QStringLiteral("apps"));
    if (!apps.isArray())
        return std::nullopt;
    for (const auto &entry : apps.toArray()) {
        const auto app = entry.toObject();
        if (app.value(QStringLiteral("bundleIdentifier")) != QLatin1StringView(bundleIdentifier))
            continue;
        const auto build = app.value(QStringLiteral("bundleVersion"));
        if (!build.isString())
            return std::nullopt;
        const auto version = app.value(QStringLiteral("version"));
        return std::pair{version.isString() ? version.toString() : QStringLiteral("Unknown"), build.toString()};
    }
    return std::nullopt;
}

QCoro::Task<void> MobileInstaller::unpackPayload(QString archive, QString destination)
{
    // List first: an entry that is absolute or climbs out is refused before anything is written.
    auto listingRun = runProcess(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    const auto listing = co_await std::move(listingRun);
    if (!listing)
        throw QuillmarError(QStringLiteral("MobilePayload"), 3, QStringLiteral("Could not start unzip."));
    if (listing->exitCode != 0)
        throw MobileInstallError(notPrepared());
    const auto entries = QString::fromUtf8(listing->output).split(u'\n', Qt::SkipEmptyParts);
    if (entries.size() > entryLimit)
        throw MobileInstallError(notPrepared());
    for (const auto &entry : entries) {
        if (entry.startsWith(u'/') || entry.contains(u'\\') || entry.split(u'/').contains(QStringLiteral("..")))
            throw MobileInstallError(notPrepared());
    }

    // Into a private folder beside the destination, put in place only once it reads as this release.
    if (!AppPaths::makePrivateFolder(destination))
        throw QuillmarError(QStringLiteral("MobilePayload"), 4,
                            QStringLiteral("Could not create %1.").arg(destination));
    const auto staging =
        QDir(destination).filePath(QStringLiteral(".unpacking-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    struct Remove
    {
        QString path;
        ~Remove() { QDir(path).removeRecursively(); }
    } cleanup{staging};
    if (!AppPaths::makePrivateFolder(staging))
        throw QuillmarError(QStringLiteral("MobilePayload"), 4, QStringLiteral("Could not create %1.").arg(staging));
    auto unpackRun = runProcess(QStringLiteral("unzip"),
                                {QStringLiteral("-q"), QStringLiteral("-o"), archive, QStringLiteral("-d"), staging});
    const auto unpacked = co_await std::move(unpackRun);
    if (!unpacked)
        throw QuillmarError(QStringLiteral("MobilePayload"), 3, QStringLiteral("Could not start unzip."));
    if (unpacked->exitCode != 0 || !linksStayInside(staging))
        throw MobileInstallError(notPrepared());
    const auto stagedPayload = QDir(staging).filePath(QStringLiteral("MobileClient"));
    readRelease(QDir(stagedPayload).filePath(QStringLiteral("Quillmar.app")), m_setup.expectedBuild);
    const auto candidate = QDir(destination).filePath(QStringLiteral("MobileClient"));
    QDir(candidate).removeRecursively();
    if (!QDir().rename(stagedPayload, candidate))
        throw MobileInstallError(notPrepared());
}

QCoro::Task<void> MobileInstaller::preparePayload()
{
    try {
        if (!m_payloadFolder) {
            const auto archive = m_setup.payloadArchive ? m_setup.payloadArchive() : QString();
            if (!archive.isEmpty()) {
                const auto destination = QDir(AppPaths::caches())
                                             .filePath(QStringLiteral("Quillmar/MobilePayload/") +
                                                       m_setup.expectedBuild.value_or(QStringLiteral("current")));
                const auto candidate = QDir(destination).filePath(QStringLiteral("MobileClient"));
                if (!QFileInfo(QDir(candidate).filePath(QStringLiteral("Quillmar.app/Info.plist"))).isFile())
                    co_await unpackPayload(archive, destination);
                m_payloadFolder = candidate;
            }
        }
        if (!m_payloadFolder)
            throw MobileInstallError(noPayload());
        setRelease(readRelease(QDir(*m_payloadFolder).filePath(QStringLiteral("Quillmar.app")), m_setup.expectedBuild));
    } catch (...) {
        setRelease(std::nullopt);
        setStatus(describe(std::current_exception()));
    }
}

QCoro::Task<void> MobileInstaller::importRegisteredPayload(QString folder)
{
    readRelease(QDir(folder).filePath(QStringLiteral("Quillmar.app")), m_setup.expectedBuild);
    const auto previous = m_payloadFolder;
    m_payloadFolder = folder;
    co_await preparePayload();
    if (!m_release) {
        // The app went away between the check and the preparation: nothing changes.
        m_payloadFolder = previous;
        throw MobileInstallError(notThisRelease());
    }
    if (m_setup.preferences)
        m_setup.preferences->setString(registeredKey, QFileInfo(folder).absoluteFilePath());
    setStatus(
        QStringLiteral("Registered-device build imported. Select Install to install it on the connected iPhone."));
}

QCoro::Task<void> MobileInstaller::queryInstalledVersion(QString identifier)
{
    QPointer<MobileInstaller> self(this);
    auto appQuery = m_setup.command({QStringLiteral("device"), QStringLiteral("info"), QStringLiteral("apps"),
                                     QStringLiteral("--device"), identifier, QStringLiteral("--bundle-id"),
                                     QLatin1StringView(bundleIdentifier)},
                                    40);
    const auto reply = co_await std::move(appQuery);
    requireAlive(self);
    if (m_selectedDevice != identifier)
        co_return;
    if (const auto installed = parseInstalledVersion(reply)) {
        m_installedBuild = installed->second;
        auto description =
            QStringLiteral("Installed: ") + installed->first + QStringLiteral(" · Build ") + installed->second;
        if (m_release && !VersionComparison::isBuildNewer(m_release->build, installed->second))
            description += QStringLiteral(" — up to date or newer");
        setInstalledDescription(description);
    } else {
        m_installedBuild.reset();
        setInstalledDescription(QStringLiteral("Quillmar is not installed on this device."));
    }
}

QCoro::Task<void> MobileInstaller::refreshDevices()
{
    if (m_busy)
        co_return;
    QPointer<MobileInstaller> self(this);
    setBusy(true);
    co_await preparePayload();
    requireAlive(self);
    setStatus(QStringLiteral("Finding devices paired with this computer…"));
    QJsonObject listing;
    try {
        auto listQuery = m_setup.command({QStringLiteral("list"), QStringLiteral("devices")}, 40);
        listing = co_await std::move(listQuery);
    } catch (...) {
        requireAlive(self);
        setDevices({});
        setInstalledDescription(QString());
        setStatus(describe(std::current_exception()));
        setBusy(false);
        co_return;
    }
    requireAlive(self);
    setDevices(parseDevices(listing));
    if (!selectedDeviceRecord())
        setSelectedDevice(m_devices.isEmpty() ? QString() : m_devices.first().id);
    if (m_selectedDevice.isEmpty()) {
        setStatus(QStringLiteral("Connect your iPhone or iPad by USB and unlock it, then refresh."));
        setBusy(false);
        co_return;
    }
    const auto record = selectedDeviceRecord();
    if (!record || !record->paired) {
        setStatus(pairFirst());
        setBusy(false);
        co_return;
    }
    try {
        co_await queryInstalledVersion(m_selectedDevice);
    } catch (...) {
        requireAlive(self);
        m_installedBuild.reset();
        setInstalledDescription(QStringLiteral("Installed version unavailable for this device."));
        setStatus(describe(std::current_exception()));
        setBusy(false);
        co_return;
    }
    requireAlive(self);
    setStatus(m_release ? QStringLiteral("Ready. Unlock your device before updating.")
                        : QStringLiteral("Install the latest Quillmar to include its signed iPhone build."));
    setBusy(false);
}

QCoro::Task<void> MobileInstaller::refreshInstalledVersion()
{
    if (m_busy || m_selectedDevice.isEmpty())
        co_return;
    QPointer<MobileInstaller> self(this);
    setBusy(true);
    const auto record = selectedDeviceRecord();
    if (!record || !record->paired) {
        setInstalledDescription(QStringLiteral("Not paired with this computer."));
        setStatus(pairFirst());
        setBusy(false);
        co_return;
    }
    try {
        co_await queryInstalledVersion(m_selectedDevice);
    } catch (...) {
        requireAlive(self);
        setStatus(describe(std::current_exception()));
    }
    requireAlive(self);
    setBusy(false);
}

QCoro::Task<void> MobileInstaller::pairDevice()
{
    if (!canPair())
        co_return;
    QPointer<MobileInstaller> self(this);
    const auto identifier = m_selectedDevice;
    setBusy(true);
    std::unique_ptr<MobileInstallLease> lease;
    try {
        lease = MobileInstallLease::acquire(identifier);
        setStatus(QStringLiteral("Pairing… Keep the device unlocked and approve Apple's trust prompt on the device."));
        auto pairing = m_setup.command(
            {QStringLiteral("manage"), QStringLiteral("pair"), QStringLiteral("--device"), identifier}, 120);
        co_await std::move(pairing);
        auto listQuery = m_setup.command({QStringLiteral("list"), QStringLiteral("devices")}, 40);
        const auto listing = co_await std::move(listQuery);
        requireAlive(self);
        setDevices(parseDevices(listing));
        const auto record = selectedDeviceRecord();
        if (!record || !record->paired) {
            setStatus(
                QStringLiteral("Pairing is not confirmed yet. Approve Trust on the device, then refresh. USB may be "
                               "needed for first-time pairing."));
        } else {
            co_await queryInstalledVersion(identifier);
            requireAlive(self);
            setStatus(QStringLiteral("Paired with this computer. Enable Developer Mode on the device if needed, then "
                                     "choose Enable Wi-Fi updates."));
        }
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        requireAlive(self);
        setStatus(describe(std::current_exception()));
    }
    setBusy(false);
}

QCoro::Task<void> MobileInstaller::enableWirelessUpdates()
{
    const auto record = selectedDeviceRecord();
    if (!canEnableWirelessUpdates() || !record || !record->wirelessIdentifier)
        co_return;
    QPointer<MobileInstaller> self(this);
    const auto wireless = *record->wirelessIdentifier;
    const auto identifier = m_selectedDevice;
    setBusy(true);
    std::unique_ptr<MobileInstallLease> lease;
    try {
        lease = MobileInstallLease::acquire(identifier);
        setStatus(
            QStringLiteral("Setting up Wi-Fi updates… Keep the device unlocked and connected by USB during setup."));
        auto wirelessSetUp = m_setup.wirelessCommand(wireless);
        co_await std::move(wirelessSetUp);
        auto listQuery = m_setup.command({QStringLiteral("list"), QStringLiteral("devices")}, 40);
        const auto listing = co_await std::move(listQuery);
        requireAlive(self);
        setDevices(parseDevices(listing));
        if (m_selectedDevice == identifier)
            setStatus(QStringLiteral("Wireless setup enabled. Keep the device and computer on the same network. "
                                     "Disconnect USB and refresh to confirm a Wi-Fi connection."));
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        requireAlive(self);
        setStatus(describe(std::current_exception()));
    }
    setBusy(false);
}

QCoro::Task<void> MobileInstaller::install()
{
    if (!canInstall() || !m_release)
        co_return;
    QPointer<MobileInstaller> self(this);
    const auto identifier = m_selectedDevice;
    const auto release = *m_release;
    setBusy(true);
    std::unique_ptr<MobileInstallLease> lease;
    try {
        lease = MobileInstallLease::acquire(identifier);
        setStatus(QStringLiteral("Checking the installed version…"));
        co_await queryInstalledVersion(identifier);
        requireAlive(self);
        if (m_installedBuild && !VersionComparison::isBuildNewer(release.build, *m_installedBuild)) {
            setStatus(QStringLiteral("This device already has this build or a newer one. Nothing was installed."));
        } else {
            readRelease(release.app, release.build);
            setStatus(QStringLiteral("Installing ") + versionLine(release) +
                      QStringLiteral(" on your device… Keep it connected and unlocked."));
            auto installing =
                m_setup.command({QStringLiteral("device"), QStringLiteral("install"), QStringLiteral("app"),
                                 QStringLiteral("--device"), identifier, release.app},
                                600);
            co_await std::move(installing);
            requireAlive(self);
            setStatus(QStringLiteral("Installation finished. Verifying the device version…"));
            co_await queryInstalledVersion(identifier);
            requireAlive(self);
            if (m_installedBuild == release.build)
                setStatus(QStringLiteral("Installed and verified: ") + versionLine(release) +
                          QStringLiteral(". You can open Quillmar on your device."));
            else
                setStatus(QStringLiteral("The installation returned, but the expected build was not confirmed. Refresh "
                                         "to check the device before trying again."));
        }
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        requireAlive(self);
        setStatus(describe(std::current_exception()));
    }
    setBusy(false);
}

void MobileInstaller::setDevices(QList<PairedMobileDevice> devices)
{
    assignProperty(this, m_devices, std::move(devices), &MobileInstaller::devicesChanged);
}

void MobileInstaller::setRelease(std::optional<MobileRelease> release)
{
    assignProperty(this, m_release, std::move(release), &MobileInstaller::releaseChanged);
}

void MobileInstaller::setBusy(bool busy)
{
    assignProperty(this, m_busy, busy, &MobileInstaller::busyChanged);
}

void MobileInstaller::setStatus(const QString &status)
{
    assignProperty(this, m_status, status, &MobileInstaller::statusChanged);
}

void MobileInstaller::setInstalledDescription(const QString &description)
{
    assignProperty(this, m_installedDescription, description, &MobileInstaller::installedDescriptionChanged);
}
