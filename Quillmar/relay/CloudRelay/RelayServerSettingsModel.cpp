#include "CloudRelay/RelayServerSettingsModel.h"

#include "BridgeClient/Keychain.h"
#include "CloudRelay/CloudBridgeTransport.h"
#include "CloudRelay/CloudRelay.h"
#include "CloudRelay/CloudStore.h"
#include "CloudRelay/RelayServerSettings.h"
#include "Core/Observable.h"
#include "Platform/SecretStore.h"
#include "Platform/UserDefaults.h"

#include <QPointer>

const QString RelayServerSettingsModel::explanation =
    QStringLiteral("Sign in to the same relay server on every computer that hosts or reaches a bridge through the "
                   "relay. Leave the address empty to use the embedded store, which reaches only this computer. "
                   "Quillmar reaches the server only over TLS that verifies its name.");

namespace {
QString storedText(const QString &key)
{
    return UserDefaults::standard().string(key).value_or(QString()).trimmed();
}

void storeText(const QString &key, const QString &value)
{
    if (value.isEmpty())
        UserDefaults::standard().remove(key);
    else
        UserDefaults::standard().setString(key, value);
}
} // namespace

RelayServerSettingsModel::RelayServerSettingsModel(CloudBridgeTransport *transport, QObject *parent)
    : QObject(parent), m_transport(transport), m_address(storedText(relayServerKey)),
      m_caFile(storedText(relayServerCAFileKey)),
      m_passwordStored(!readKeychainItem(relayServerPasswordAccount).isEmpty())
{}

CloudBridgeTransport &RelayServerSettingsModel::transport() const
{
    return m_transport ? *m_transport : CloudBridgeTransport::shared();
}

void RelayServerSettingsModel::setDraft(QString &field, const QString &value)
{
    // What was said of the drafts before, a check or a save, no longer holds for these.
    if (assignProperty(this, field, value, &RelayServerSettingsModel::draftChanged))
        setMessage(QString(), false);
}

void RelayServerSettingsModel::setAddress(const QString &address)
{
    setDraft(m_address, address);
}

void RelayServerSettingsModel::setCAFile(const QString &caFile)
{
    setDraft(m_caFile, caFile);
}

void RelayServerSettingsModel::setPassword(const QString &password)
{
    setDraft(m_password, password);
}

void RelayServerSettingsModel::setMessage(const QString &message, bool problem)
{
    if (m_message == message && m_messageIsProblem == problem)
        return;
    m_message = message;
    m_messageIsProblem = problem;
    Q_EMIT messageChanged();
}

QString RelayServerSettingsModel::addressProblem() const
{
    const auto address = m_address.trimmed();
    if (address.isEmpty())
        return {};
    try {
        RelayServerAddress::parse(address);
        return {};
    } catch (const QuillmarError &error) {
        return error.localizedDescription();
    }
}

bool RelayServerSettingsModel::hasChanges() const
{
    return m_address.trimmed() != storedText(relayServerKey) ||
           m_caFile.trimmed() != storedText(relayServerCAFileKey) || !m_password.isEmpty();
}

QString RelayServerSettingsModel::passwordPlaceholder() const
{
    if (!m_passwordStored)
        return QStringLiteral("Your role’s password");
    return SecretStore::shared().kind() == QLatin1String("file")
               ? QStringLiteral("Saved in private files (no keyring runs)")
               : QStringLiteral("Saved in your keyring");
}

QString RelayServerSettingsModel::caFilePlaceholder() const
{
    return QStringLiteral("The system’s authorities");
}

void RelayServerSettingsModel::save()
{
    if (!canSave())
        return;
    try {
        // The password first: each saved key makes the transport read all three again.
        if (!m_password.isEmpty()) {
            saveRelayServerPassword(m_password);
            m_passwordStored = true;
        }
        storeText(relayServerCAFileKey, m_caFile.trimmed());
        storeText(relayServerKey, m_address.trimmed());
    } catch (const QuillmarError &error) {
        setMessage(error.localizedDescription(), true);
        return;
    }
    transport().reloadSettings();
    m_address = m_address.trimmed();
    m_caFile = m_caFile.trimmed();
    m_password.clear();
    Q_EMIT draftChanged();
    setMessage(QStringLiteral("Saved."), false);
}

void RelayServerSettingsModel::check()
{
    if (canCheck())
        detach(checkConnection());
}

QCoro::Task<void> RelayServerSettingsModel::checkConnection()
{
    QPointer<RelayServerSettingsModel> self(this);
    const auto settings = RelayServerSettings::forServer(m_address, m_caFile, m_password);
    assignProperty(this, m_checking, true, &RelayServerSettingsModel::checkingChanged);
    setMessage(QString(), false);

    const auto store = makeCloudStore(settings);
    QString message;
    bool problem = true;
    try {
        // A refused role or password fails with the relay server's sentence, as every other failure does.
        const auto status = co_await store->accountStatus();
        if (status != CloudAccountStatus::Available) {
            message = QStringLiteral("Enter the password of your role on the relay server.");
        } else {
            co_await store->allZones();
            problem = false;
            message = store->reachesOtherComputers()
                          ? QStringLiteral("Signed in to the relay server.")
                          : QStringLiteral("The embedded store works. It reaches only this computer.");
        }
    } catch (const std::exception &error) {
        message = describeError(error);
    }
    if (!self)
        co_return;
    assignProperty(self.data(), self->m_checking, false, &RelayServerSettingsModel::checkingChanged);
    self->setMessage(message, problem);
}
