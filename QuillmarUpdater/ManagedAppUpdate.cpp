#include "ManagedAppUpdate.h"

#include "Installation.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

const QString ManagedAppUpdate::notEnabledMessage = QStringLiteral("Install an updater-enabled version of this app first.");

namespace {
std::optional<AppInfo> readInfo(const QString &appFolder)
{
    QFile file(QDir(appFolder).filePath(QStringLiteral("Info.json")));
    if (!file.open(QIODevice::ReadOnly) || file.size() > ManagedAppUpdate::infoLimit)
        return std::nullopt;
    const auto document = QJsonDocument::fromJson(file.read(ManagedAppUpdate::infoLimit));
    if (!document.isObject())
        return std::nullopt;
    const auto object = document.object();
    const auto text = [&object](const char *key) { return object.value(QLatin1String(key)).toString(); };
    return AppInfo{text("identifier"), text("version"),  text("build"),
                   text("displayName"), text("feedURL"), text("publicKey")};
}
} // namespace

ManagedAppUpdate::ManagedAppUpdate(UpdateController::Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{}

void ManagedAppUpdate::check(const QString &appFolder, const QString &expectedKey)
{
    if (m_busy)
        return;
    const auto info = readInfo(appFolder);
    if (!info || info->publicKey.isEmpty() || info->publicKey != expectedKey
        || !Installation::userReplaceable(appFolder))
        return setMessage(notEnabledMessage);

    delete m_updater;
    m_updater = new UpdateController(*info, m_options, this);
    connect(m_updater, &UpdateController::updateFound, this, [this](const QString &displayVersion, const QString &version) {
        setMessage(QStringLiteral("Version %1 \u00B7 Build %2 is available. Follow the update window to install.")
                       .arg(displayVersion, version));
    });
    connect(m_updater, &UpdateController::cycleFinished, this, [this](const QString &error) {
        setBusy(false);
        setMessage(error.isEmpty() ? QStringLiteral("Update check finished. Refresh to see the installed version.")
                                   : error);
    });
    QString error;
    if (!m_updater->start(&error)) {
        setMessage(error);
        delete m_updater;
        return;
    }
    setBusy(true);
    setMessage(QStringLiteral("Checking for an update\u2026"));
    m_updater->checkForUpdates();
}

void ManagedAppUpdate::setMessage(const QString &message)
{
    if (m_message == message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

void ManagedAppUpdate::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}
