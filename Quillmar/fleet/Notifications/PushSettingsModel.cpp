#include "Notifications/PushSettingsModel.h"

#include "BridgeClient/BridgeClient.h"
#include "BridgeClient/BuildGate.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Core/QuillmarError.h"
#include "Fleet/BridgeFleet.h"
#include "Notifications/PushNotifications.h"
#include "Platform/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>

namespace {
const QString pushPath = QStringLiteral("/push");
const QString relayScheme = QStringLiteral("icloud://");

QuillmarError pushSettingsError(const QString &text)
{
    return QuillmarError(QStringLiteral("Quillmar"), 1, text);
}

// A refusal of the key file: the read ends here.
QString refusal(const QString &text)
{
    return pushSettingsError(text).localizedDescription();
}
} // namespace

QVariant PushStatusLinesModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &line = rowValues().at(index.row());
    if (role == Qt::DisplayRole)
        return line.text;
    return role == KeyRole ? QVariant(line.key) : QVariant();
}

void PushStatusLinesModel::setLines(const QList<PushStatusLine> &lines, bool keyed)
{
    if (keyed)
        syncRows(lines, [](const PushStatusLine &line) { return line.key; });
    else
        replaceRows(lines);
}

PushSettingsModel::PushSettingsModel(BridgeFleet *fleet, PushNotifications *push, QObject *parent)
    : QObject(parent), m_fleet(fleet), m_push(push ? push : &PushNotifications::shared()),
      m_previews(UserDefaults::standard().boolFor(PushNotifications::questionPreviewKey))
{
    if (m_fleet)
        connect(m_fleet, &BridgeFleet::profilesChanged, this, &PushSettingsModel::followSelected);
}

BridgeClient *PushSettingsModel::selectedBridge() const
{
    if (m_primary.isEmpty() || !m_fleet)
        return nullptr;
    return m_fleet->client(m_primary);
}

bool PushSettingsModel::selectedConnected() const
{
    const auto *client = selectedBridge();
    return client && client->connected();
}

bool PushSettingsModel::selectedThroughRelay() const
{
    const auto *client = selectedBridge();
    return client && client->endpoint().startsWith(relayScheme, Qt::CaseInsensitive);
}

void PushSettingsModel::followSelected()
{
    for (const auto &connection : std::as_const(m_selectedConnections))
        disconnect(connection);
    m_selectedConnections.clear();
    if (auto *client = selectedBridge()) {
        for (const auto signal :
             {&BridgeClient::connectedChanged, &BridgeClient::endpointChanged, &BridgeClient::bridgeIDChanged})
            m_selectedConnections.append(connect(client, signal, this, &PushSettingsModel::selectedStateChanged));
    }
    Q_EMIT selectedStateChanged();
}

void PushSettingsModel::setPrimary(const QString &profileID)
{
    if (!assignProperty(this, m_primary, profileID, &PushSettingsModel::primaryChanged))
        return;
    followSelected();
}

void PushSettingsModel::choosePrimary(const QString &profileID)
{
    if (profileID.isEmpty())
        return;
    // The registration reads its primary from here on its next run.
    UserDefaults::standard().setString(PushNotifications::primaryProfileKey, profileID);
    if (profileID != m_primary) {
        setPrimary(profileID);
        detach(loadStatus());
    }
}

void PushSettingsModel::setPreviews(bool previews)
{
    if (assignProperty(this, m_previews, previews, &PushSettingsModel::previewsChanged))
        UserDefaults::standard().setBool(PushNotifications::questionPreviewKey, previews);
}

void PushSettingsModel::setEnvironment(const QString &environment)
{
    assignProperty(this, m_environment, environment, &PushSettingsModel::environmentChanged);
}

void PushSettingsModel::setTeam(const QString &team)
{
    assignProperty(this, m_team, team, &PushSettingsModel::teamChanged);
}

void PushSettingsModel::setKeyID(const QString &keyID)
{
    assignProperty(this, m_keyID, keyID, &PushSettingsModel::keyIDChanged);
}

void PushSettingsModel::setStatus(const QJsonObject &status)
{
    if (!assignProperty(this, m_status, status, &PushSettingsModel::statusChanged))
        return;
    QList<PushStatusLine> counts;
    if (const auto object = jsonObject(status, u"deliveryCounts")) {
        auto names = object->keys();
        std::sort(names.begin(), names.end());
        for (const auto &name : std::as_const(names)) {
            if (const auto count = jsonInteger(object->value(name)))
                counts.append({name, QStringLiteral("%1: %2").arg(name).arg(*count)});
        }
    }
    m_counts.setLines(counts, true);
    QList<PushStatusLine> errors;
    for (const auto &entry : jsonObjects(status, u"recentErrors"))
        errors.append({{}, pushStatusSummary(entry)});
    m_errors.setLines(errors, false);
}

void PushSettingsModel::setMessage(const QString &message)
{
    assignProperty(this, m_message, message, &PushSettingsModel::messageChanged);
}

void PushSettingsModel::setWorking(bool working)
{
    assignProperty(this, m_working, working, &PushSettingsModel::workingChanged);
}

void PushSettingsModel::setKeyFile(const QString &key, const QString &filename)
{
    if (m_privateKey == key && m_filename == filename)
        return;
    m_privateKey = key;
    m_filename = filename;
    Q_EMIT keyFileChanged();
}

bool PushSettingsModel::canImport() const
{
    return !m_privateKey.isEmpty() && m_keyID.size() == appleIdentifierLength &&
           m_team.size() == appleIdentifierLength && selectedConnected() && !m_working;
}

bool PushSettingsModel::canSendTest() const
{
    return selectedConnected() && !m_working;
}

QString PushSettingsModel::keyFileTitle() const
{
    return m_filename.isEmpty() ? QStringLiteral("Choose Apple .p8 file\u2026") : m_filename;
}

QString PushSettingsModel::importTitle() const
{
    return QStringLiteral("Import signing key to selected computer\u2026");
}

QString PushSettingsModel::configuredText() const
{
    const auto configured = jsonStrings(m_status, u"configuredEnvironments");
    return QStringLiteral("Configured: ") +
           (configured.isEmpty() ? QStringLiteral("No keys") : configured.join(QStringLiteral(", ")));
}

QString PushSettingsModel::devicesText() const
{
    const auto devices = jsonArray(m_status, u"devices").value_or(QJsonArray());
    return QStringLiteral("%1 registered device(s)").arg(devices.size());
}

QString PushSettingsModel::pushStatusSummary(const QJsonObject &entry)
{
    return jsonString(entry, u"status").value_or(QString()) + QStringLiteral(": ") +
           jsonString(entry, u"reason").value_or(QString());
}

QString PushSettingsModel::guideText(const QString &bundleIdentifier)
{
    return QStringList{
        QStringLiteral("1. Sign in to Apple Developer with an Account Holder or Admin account."),
        QStringLiteral("2. Enable Push Notifications for %1 and %1.Client under Identifiers.").arg(bundleIdentifier),
        QStringLiteral("3. In Keys, choose + and name the key Quillmar Push. Enable Apple Push Notification service "
                       "and choose Configure."),
        QStringLiteral("4. Choose a topic-specific Sandbox key for development installs and select the Quillmar app "
                       "IDs. Create a Production key for TestFlight/App Store delivery."),
        QStringLiteral("5. Download the .p8 file and record its Key ID. Apple allows only one download. Import it "
                       "above for the matching environment."),
    }
        .join(QLatin1Char('\n'));
}

QString PushSettingsModel::confirmationTitle() const
{
    const auto *client = selectedBridge();
    const auto machine =
        client && !client->machineName().isEmpty() ? client->machineName() : QStringLiteral("the selected computer");
    return QStringLiteral("Import APNs key to %1?").arg(machine);
}

QCoro::Task<void> PushSettingsModel::shown()
{
    QPointer self(this);
    if (m_fleet)
        m_push->attach(m_fleet);
    const auto primary = m_push->primaryProfileID();
    if (primary != m_primary)
        setPrimary(primary);
    co_await loadStatus();
    requireAlive(self);
}

QCoro::Task<void> PushSettingsModel::loadStatus()
{
    QPointer self(this);
    QPointer<BridgeClient> client = selectedBridge();
    if (!client || !client->connected())
        co_return;
    try {
        auto status = co_await client->request(pushPath);
        requireAlive(self)->setStatus(status);
        setMessage(QString());
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        auto text = describeError(error);
        // Only a bridge without the route is told to update; other failures say what they are.
        const auto *known = dynamic_cast<const QuillmarError *>(&error);
        const bool missingRoute =
            (known && known->code() == 404) ||
            (client && !bridgeBuildAtLeast(client->bridgeBuild(), PushNotifications::minimumBuild));
        if (missingRoute)
            text = QStringLiteral("Update this host bridge to build 55 or newer. ") + text;
        requireAlive(self)->setMessage(text);
    }
}

QCoro::Task<void> PushSettingsModel::sendTest()
{
    QPointer self(this);
    QPointer<BridgeClient> client = selectedBridge();
    if (!client)
        co_return;
    setWorking(true);
    const QJsonObject body{{QStringLiteral("action"), QStringLiteral("test")}};
    try {
        co_await client->request(pushPath, body);
        co_await requireAlive(self)->loadStatus();
        requireAlive(self)->setMessage(
            QStringLiteral("Test queued. Close Quillmar on the phone and check Notification Center. If it does not "
                           "arrive, refresh this delivery status."));
    } catch (const CancellationError &) {
        if (self)
            self->setWorking(false);
        throw;
    } catch (const std::exception &error) {
        requireAlive(self)->setMessage(describeError(error));
    }
    setWorking(false);
}

void PushSettingsModel::chooserFailed(const QString &description)
{
    setMessage(description);
}

void PushSettingsModel::readKeyFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.suffix().toLower() != QLatin1String("p8")) {
        setMessage(refusal(QStringLiteral("Choose the .p8 signing key from Apple.")));
        return;
    }
    // A pipe or device reports no size of its own: it is never opened, since opening a pipe waits for a writer.
    if (info.exists() && !info.isFile()) {
        setMessage(refusal(QStringLiteral("This file is too large to be an APNs signing key.")));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setMessage(
            QStringLiteral("The file \u201C%1\u201D could not be opened: %2").arg(info.fileName(), file.errorString()));
        return;
    }
    if (file.size() > maximumKeyBytes) {
        setMessage(refusal(QStringLiteral("This file is too large to be an APNs signing key.")));
        return;
    }
    // The file may grow between the size check and the read.
    const auto bytes = file.read(maximumKeyBytes + 1);
    if (bytes.size() > maximumKeyBytes) {
        setMessage(refusal(QStringLiteral("This file is too large to be an APNs signing key.")));
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        setMessage(QStringLiteral("The file \u201C%1\u201D could not be read because it is not UTF-8 text.")
                       .arg(info.fileName()));
        return;
    }
    setKeyFile(text, info.fileName());
}

void PushSettingsModel::requestImport()
{
    if (canImport())
        assignProperty(this, m_confirming, true, &PushSettingsModel::confirmingChanged);
}

void PushSettingsModel::answerImport(bool confirmed)
{
    assignProperty(this, m_confirming, false, &PushSettingsModel::confirmingChanged);
    if (confirmed)
        detach(importKey());
}

QCoro::Task<void> PushSettingsModel::importKey()
{
    QPointer self(this);
    QPointer<BridgeClient> client = selectedBridge();
    if (!client)
        co_return;
    if (selectedThroughRelay()) {
        setMessage(refusal(QStringLiteral("The signing key is never sent through the relay server, which keeps "
                                          "request bodies for a day. Connect to this computer\u2019s bridge directly, "
                                          "then import the key.")));
        co_return;
    }
    setWorking(true);
    try {
        const auto health = co_await client->request(QStringLiteral("/health"));
        const auto expected = requireAlive(client)->bridgeID();
        if (expected.isEmpty() || jsonString(health, u"bridgeID").value_or(QString()) != expected) {
            requireAlive(self)->setMessage(
                refusal(QStringLiteral("The paired bridge identity changed. Reconnect it before importing a key.")));
            setWorking(false);
            co_return;
        }
        auto *model = requireAlive(self);
        const QJsonObject body{{QStringLiteral("action"), QStringLiteral("import-key")},
                               {QStringLiteral("environment"), model->m_environment},
                               {QStringLiteral("teamID"), model->m_team.toUpper()},
                               {QStringLiteral("keyID"), model->m_keyID.toUpper()},
                               {QStringLiteral("privateKey"), model->m_privateKey}};
        co_await requireAlive(client)->request(pushPath, body, importTimeout);
        requireAlive(self)->setKeyFile(QString(), QString());
        co_await loadStatus();
        requireAlive(self)->setMessage(QStringLiteral("Signing key imported. Enable the phone\u2019s background "
                                                      "notifications, then send a push test."));
    } catch (const CancellationError &) {
        if (self)
            self->setWorking(false);
        throw;
    } catch (const std::exception &error) {
        // The key stays chosen, so that the import can be repeated.
        requireAlive(self)->setMessage(describeError(error));
    }
    setWorking(false);
}
