#include "Registration/DeviceRegistrationModel.h"

#include "Core/QuillmarError.h"
#include "IOSInstalls/MobileInstallError.h"
#include "IOSInstalls/MobileInstaller.h"
#include "Platform/AppPaths.h"
#include "Registration/RegistrationRecord.h"
#include "Registration/RegistrationRelay.h"
#include "Registration/RegistrationScript.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUuid>

const QString DeviceRegistrationModel::offlineFileName = QStringLiteral("Quillmar iPhone Registration.json");

DeviceRegistrationModel::DeviceRegistrationModel(MobileInstaller *installer, RegistrationRelay &relay, QObject *parent)
    : QObject(parent), m_installer(installer), m_relay(&relay)
{
    connect(&relay, &RegistrationRelay::workingChanged, this, &DeviceRegistrationModel::changed);
    connect(&relay, &RegistrationRelay::recipientChanged, this, &DeviceRegistrationModel::changed);
    if (installer) {
        connect(installer, &MobileInstaller::devicesChanged, this, &DeviceRegistrationModel::changed);
        connect(installer, &MobileInstaller::selectedDeviceChanged, this, &DeviceRegistrationModel::changed);
    }
}

std::optional<PairedMobileDevice> DeviceRegistrationModel::device() const
{
    if (!m_installer)
        return std::nullopt;
    auto record = m_installer->selectedDeviceRecord();
    if (!record || record->wirelessIdentifier.value_or(QString()).isEmpty())
        return std::nullopt;
    return record;
}

void DeviceRegistrationModel::setEmail(const QString &email)
{
    if (m_email == email)
        return;
    m_email = email;
    Q_EMIT changed();
}

void DeviceRegistrationModel::setConsent(bool consent)
{
    if (m_consent == consent)
        return;
    m_consent = consent;
    Q_EMIT changed();
}

void DeviceRegistrationModel::setMessage(const QString &message)
{
    if (m_message == message)
        return;
    m_message = message;
    Q_EMIT changed();
}

void DeviceRegistrationModel::setWorking(bool working)
{
    if (m_working == working)
        return;
    m_working = working;
    Q_EMIT changed();
}

// Both buttons test the trimmed address: one of only spaces would send an empty reply address.
bool DeviceRegistrationModel::canRequest() const
{
    return m_consent && !m_email.trimmed().isEmpty() && !m_working && m_relay && !m_relay->working();
}

bool DeviceRegistrationModel::canSaveOffline() const
{
    return m_consent && !m_email.trimmed().isEmpty() && !m_working;
}

QCoro::Task<void> DeviceRegistrationModel::requestApproval()
{
    QPointer<DeviceRegistrationModel> self(this);
    const auto chosen = device();
    if (!chosen || !m_relay)
        co_return;
    if (m_relay->working()) {
        setMessage(RegistrationRelay::busyMessage);
        co_return;
    }
    QPointer<RegistrationRelay> relay = m_relay;
    try {
        co_await relay->submitRequest(*chosen, m_email.trimmed());
        if (self)
            self->setMessage(relay && relay->recipient() ? relay->recipient()->message : QString());
    } catch (const CancellationError &) {
    } catch (const std::exception &error) {
        if (self)
            self->setMessage(describeError(error));
    }
}

QByteArray DeviceRegistrationModel::offlineRequest(const QString &deviceName, const QString &udid,
                                                   const QString &email, const QString &build,
                                                   const QString &requestedAt)
{
    // QJsonObject keeps its keys sorted, which the file's format asks for.
    const QJsonObject object{{QStringLiteral("deviceName"), deviceName},
                             {QStringLiteral("platform"), QStringLiteral("iOS")},
                             {QStringLiteral("replyEmail"), email.trimmed()},
                             {QStringLiteral("requestedAt"), requestedAt},
                             {QStringLiteral("requestedBuild"), build},
                             {QStringLiteral("schema"), 1},
                             {QStringLiteral("status"), QStringLiteral("request-prepared-not-registered")},
                             {QStringLiteral("type"), QStringLiteral("QuillmarDeviceRegistrationRequest")},
                             {QStringLiteral("udid"), udid}};
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

void DeviceRegistrationModel::saveOfflineRequest(const QString &path)
{
    const auto chosen = device();
    if (path.isEmpty() || !chosen || !canSaveOffline())
        return;
    const QString build = m_installer && m_installer->release() ? m_installer->release()->build : QString();
    QSaveFile file(path);
    const auto bytes = offlineRequest(chosen->name, chosen->wirelessIdentifier.value_or(QString()), m_email, build,
                                      registrationTimestamp());
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        setMessage(QStringLiteral("The request could not be saved: %1").arg(file.errorString()));
        return;
    }
    m_requestFile = path;
    setMessage(QStringLiteral("Request saved locally. Share it with the publisher to request approval."));
}

QString DeviceRegistrationModel::importsFolder()
{
    return AppPaths::applicationSupport() + QStringLiteral("/Quillmar/RegisteredMobileApps");
}

QCoro::Task<void> DeviceRegistrationModel::importApprovedBuild(QString ipa)
{
    const auto chosen = device();
    if (ipa.isEmpty() || !chosen || m_working || !m_relay)
        co_return;
    QPointer<DeviceRegistrationModel> self(this);
    const QString destination =
        importsFolder() + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    setWorking(true);
    setMessage(QStringLiteral("Checking the signed build for this iPhone\u2026"));
    QString outcome;
    try {
        const auto run = co_await RegistrationScript::run(m_relay->settings(), ipa,
                                                          chosen->wirelessIdentifier.value_or(QString()), destination);
        const auto folder = run.output.value(u"folder");
        if (run.exitStatus != 0 || !folder.isString()) {
            const auto error = run.output.value(u"error");
            throw MobileInstallError(error.isString() ? error.toString()
                                                      : QStringLiteral("The signed build could not be verified."));
        }
        // The script's folder must lie inside the destination it was given.
        const auto canonicalRoot = QFileInfo(destination).canonicalFilePath();
        const auto canonicalFolder = QFileInfo(folder.toString()).canonicalFilePath();
        if (canonicalRoot.isEmpty() || canonicalFolder.isEmpty()
            || !(canonicalFolder == canonicalRoot || canonicalFolder.startsWith(canonicalRoot + u'/')))
            throw MobileInstallError(QStringLiteral("The signed build could not be verified."));
        if (!self || !self->m_installer)
            throw MobileInstallError(QStringLiteral("The companion app installer is not available."));
        co_await self->m_installer->importRegisteredPayload(canonicalFolder);
        outcome = QStringLiteral("Approved build imported. Close this window and choose Install Quillmar on device.");
    } catch (const CancellationError &) {
        co_return;
    } catch (const std::exception &error) {
        outcome = describeError(error);
    }
    if (self) {
        self->setMessage(outcome);
        self->setWorking(false);
    }
}
