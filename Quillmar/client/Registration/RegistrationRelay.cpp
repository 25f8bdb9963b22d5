#include "Registration/RegistrationRelay.h"

#include "BridgeClient/Keychain.h"
#include "Core/Clock.h"
#include "IOSInstalls/MobileInstallError.h"
#include "IOSInstalls/PairedMobileDevice.h"
#include "IOSInstalls/VersionComparison.h"
#include "Platform/UserDefaults.h"
#include "Registration/RegistrationScript.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

const QString RegistrationRelay::recordKey = QStringLiteral("registration-record-v1");
const QString RegistrationRelay::seenKey = QStringLiteral("registration-owner-seen");
const QString RegistrationRelay::publisherAccount = QStringLiteral("registration-publisher-v1");
const QString RegistrationRelay::recipientAccountPrefix = QStringLiteral("registration-recipient-");
const QString RegistrationRelay::busyMessage =
    QStringLiteral("Another registration operation is running. Try again shortly.");
const QString RegistrationRelay::approvedMessage =
    QStringLiteral("Approved. The recipient\u2019s installation page is available in Settings.");

namespace {
RegistrationRelay *&sharedRelay()
{
    static RegistrationRelay *relay = nullptr;
    return relay;
}

QString newIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

[[noreturn]] void fail(const QString &message)
{
    throw MobileInstallError(message);
}

// Clears `working` on every way out of an operation that set it.
struct WorkingScope
{
    QPointer<RegistrationRelay> relay;
    std::function<void()> clear;
    ~WorkingScope()
    {
        if (relay)
            clear();
    }
};

// The SHA-256 of the whole file in parts of one MiB; never holds the file in memory. Runs on a worker
// thread, so a failure comes back as its sentence rather than as an exception.
struct FileDigest
{
    QByteArray digest;
    QString failure;
};

FileDigest fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, file.errorString()};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (;;) {
        const auto part = file.read(RegistrationRelay::partSize);
        if (part.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                return {{}, file.errorString()};
            break;
        }
        hash.addData(part);
    }
    return {hash.result().toHex(), {}};
}
} // namespace

RegistrationRelay::RegistrationRelay(Setup setup, QObject *parent)
    : QObject(parent),
      m_settings(std::move(setup.settings)),
      m_defaults(setup.defaults),
      m_clock(setup.clock ? *setup.clock : Clock::system()),
      m_hooks(std::move(setup.hooks)),
      m_service(new RegistrationService(m_settings.endpoint, this))
{
    if (!m_hooks.readSecret)
        m_hooks.readSecret = [](const QString &account) { return readKeychainItem(account); };
    if (!m_hooks.saveSecret)
        m_hooks.saveSecret = [](const QString &value, const QString &account) { saveKeychainItem(value, account); };
    if (!m_hooks.randomBytes)
        m_hooks.randomBytes = [](int count) -> std::optional<QByteArray> {
            QByteArray bytes(count, Qt::Uninitialized);
            QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
            return bytes;
        };
    if (!m_hooks.requestedBuild)
        m_hooks.requestedBuild = [] { return QStringLiteral(QUILLMAR_BUILD_NUMBER); };
    for (const auto &id : defaults().stringList(seenKey).value_or(QStringList()))
        m_seen.insert(id);
    if (const auto stored = defaults().data(recordKey)) {
        const auto document = QJsonDocument::fromJson(*stored);
        try {
            if (document.isObject())
                m_recipient = RegistrationRecord::fromJson(document.object());
        } catch (const QuillmarError &) {
            // A stored record that no longer reads starts the relay without one.
        }
    }
}

RegistrationRelay &RegistrationRelay::shared()
{
    if (!sharedRelay()) {
        Setup setup;
        setup.settings = RegistrationSettings::current();
        sharedRelay() = new RegistrationRelay(std::move(setup));
    }
    return *sharedRelay();
}

void RegistrationRelay::setShared(RegistrationRelay *relay)
{
    sharedRelay() = relay;
}

UserDefaults &RegistrationRelay::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

bool RegistrationRelay::isPublisher() const
{
    return !readSecret(publisherAccount).isEmpty();
}

QString RegistrationRelay::readSecret(const QString &account) const
{
    try {
        return m_hooks.readSecret(account);
    } catch (const std::exception &) {
        return {};
    }
}

void RegistrationRelay::setWorking(bool working)
{
    if (m_working == working)
        return;
    m_working = working;
    Q_EMIT workingChanged();
}

void RegistrationRelay::setMessage(const QString &message)
{
    if (m_message == message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

void RegistrationRelay::setUploadProgress(const QString &progress)
{
    if (m_uploadProgress == progress)
        return;
    m_uploadProgress = progress;
    Q_EMIT uploadProgressChanged();
}

void RegistrationRelay::setInbox(QList<RegistrationRecord> inbox)
{
    if (m_inbox == inbox)
        return;
    m_inbox = std::move(inbox);
    Q_EMIT inboxChanged();
}

void RegistrationRelay::replaceInInbox(const RegistrationRecord &record)
{
    for (auto &entry : m_inbox) {
        if (entry.id == record.id) {
            if (!(entry == record)) {
                entry = record;
                Q_EMIT inboxChanged();
            }
            return;
        }
    }
}

void RegistrationRelay::setApproving(std::optional<RegistrationRecord> record)
{
    if (m_approving == record)
        return;
    m_approving = std::move(record);
    Q_EMIT approvingChanged();
}

void RegistrationRelay::openFromNotice(bool publisher)
{
    const auto &action = publisher ? m_showPublisher : m_showRecipient;
    if (action)
        action();
}

void RegistrationRelay::saveRecipient(const RegistrationRecord &record)
{
    m_recipient = record;
    Q_EMIT recipientChanged();
    defaults().setData(recordKey, QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact));
}

QCoro::Task<RegistrationResponse> RegistrationRelay::send(QString action, std::optional<QString> id, QString token,
                                                          std::optional<QJsonObject> body)
{
    if (!configured())
        fail(registrationNotSetUp);
    co_return co_await m_service->send(m_service->makeRequest(action, id, token, body));
}

QCoro::Task<void> RegistrationRelay::submitRequest(PairedMobileDevice device, QString email)
{
    const auto udid = device.wirelessIdentifier.value_or(QString());
    if (udid.isEmpty())
        fail(QStringLiteral("Connect and refresh this iPhone first."));
    // Saying "connect the iPhone" while another operation runs would send the user to the wrong fix.
    if (m_working)
        fail(busyMessage);
    if (!configured())
        fail(registrationNotSetUp);
    QPointer<RegistrationRelay> self(this);
    setWorking(true);
    WorkingScope scope{self, [this] { setWorking(false); }};

    const QString build = m_hooks.requestedBuild();
    std::optional<RegistrationRecord> record;
    if (m_recipient && m_recipient->udid == udid && m_recipient->replyEmail == email
        && m_recipient->requestedBuild == build && m_recipient->status != QLatin1String("declined")) {
        record = m_recipient;
    } else {
        RegistrationRecord created;
        created.id = newIdentifier();
        created.deviceName = device.name;
        created.udid = udid;
        created.replyEmail = email;
        created.requestedBuild = build;
        created.status = QStringLiteral("local");
        created.message = QStringLiteral("Not submitted yet. Retry when connected to the internet.");
        created.createdAt = created.updatedAt = registrationTimestamp();
        const auto bytes = m_hooks.randomBytes(32);
        if (!bytes || bytes->size() != 32)
            fail(QStringLiteral("Could not secure the registration request."));
        const auto token = QString::fromLatin1(
            bytes->toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        m_hooks.saveSecret(token, recipientAccountPrefix + created.id);
        saveRecipient(created);
        record = created;
    }
    const auto token = readSecret(recipientAccountPrefix + record->id);
    if (token.isEmpty())
        fail(QStringLiteral("This request\u2019s private access token is missing from your keyring. Contact support "
                            "before creating another request."));
    const QJsonObject body{{QStringLiteral("id"), record->id},
                           {QStringLiteral("deviceName"), record->deviceName},
                           {QStringLiteral("udid"), record->udid},
                           {QStringLiteral("replyEmail"), record->replyEmail},
                           {QStringLiteral("requestedBuild"), record->requestedBuild},
                           {QStringLiteral("consent"), true}};
    const auto response = co_await send(QStringLiteral("request"), std::nullopt, token, body);
    requireAlive(self);
    if (!response.request)
        fail(QStringLiteral("The service did not acknowledge this request."));
    // The token belongs to the id that was sent; a reply about another record is not ours to keep.
    if (response.request->id != record->id)
        fail(QStringLiteral("The registration service answered about another request. Your request was preserved."));
    saveRecipient(*response.request);
    setMessage(response.request->message);
}

QCoro::Task<void> RegistrationRelay::refresh()
{
    if (m_working)
        co_return;
    QPointer<RegistrationRelay> self(this);
    setWorking(true);
    try {
        co_await refreshSteps();
    } catch (const CancellationError &) {
        co_return;
    } catch (const std::exception &error) {
        if (self)
            self->setMessage(describeError(error));
    }
    if (self)
        self->setWorking(false);
}

QCoro::Task<void> RegistrationRelay::refreshSteps()
{
    QPointer<RegistrationRelay> self(this);
    if (!configured()) {
        setMessage({});
        co_return;
    }
    const auto record = m_recipient;
    if (record && record->status != QLatin1String("local")) {
        const auto token = readSecret(recipientAccountPrefix + record->id);
        if (!token.isEmpty()) {
            const auto response = co_await send(QStringLiteral("status"), record->id, token, std::nullopt);
            co_await requireAlive(self)->applyRecipientUpdate(response, record->revision);
        }
    }
    co_await requireAlive(self)->inboxStep();
}

QCoro::Task<void> RegistrationRelay::applyRecipientUpdate(RegistrationResponse response, qint64 previousRevision)
{
    if (!response.request)
        co_return;
    const auto expected = m_recipient ? m_recipient->id : QString();
    if (response.request->id != expected)
        fail(QStringLiteral("The registration service answered about another request. Your request was preserved."));
    const auto updated = *response.request;
    saveRecipient(updated);
    if (previousRevision >= updated.revision)
        co_return;
    std::optional<RegistrationNotice> notice;
    if (updated.status == QLatin1String("approved"))
        notice = RegistrationNotice::approved();
    else if (updated.status == QLatin1String("declined"))
        notice = RegistrationNotice::declined(updated);
    if (!notice)
        co_return;
    QPointer<RegistrationRelay> self(this);
    const int answer = co_await announce(*notice);
    if (answer == 0 && requireAlive(self)->m_showRecipient)
        self->m_showRecipient();
}

QCoro::Task<int> RegistrationRelay::announce(RegistrationNotice notice)
{
    if (m_hooks.postNotification)
        m_hooks.postNotification(notice);
    if (m_hooks.bringToFront)
        m_hooks.bringToFront();
    if (!m_hooks.showAlert)
        co_return int(notice.buttons.size()) - 1;
    co_return co_await m_hooks.showAlert(notice);
}

QCoro::Task<void> RegistrationRelay::inboxStep()
{
    QPointer<RegistrationRelay> self(this);
    const auto credential = readSecret(publisherAccount);
    if (credential.isEmpty()) {
        setMessage({});
        co_return;
    }
    const auto response = co_await send(QStringLiteral("inbox"), std::nullopt, credential, std::nullopt);
    co_await requireAlive(self)->applyInbox(response);
}

QCoro::Task<void> RegistrationRelay::applyInbox(RegistrationResponse response)
{
    QPointer<RegistrationRelay> self(this);
    setInbox(response.requests.value_or(QList<RegistrationRecord>()));
    std::optional<RegistrationRecord> fresh;
    for (const auto &record : std::as_const(m_inbox)) {
        if (record.status == QLatin1String("pending") && !m_seen.contains(record.id)) {
            fresh = record;
            break;
        }
    }
    if (!fresh) {
        setMessage({});
        co_return;
    }
    m_seen.insert(fresh->id);
    defaults().setStringList(seenKey, QStringList(m_seen.cbegin(), m_seen.cend()));
    const int answer = co_await announce(RegistrationNotice::newRequest(*fresh));
    requireAlive(self);
    if (answer == 0) {
        setApproving(fresh);
        if (m_showPublisher)
            m_showPublisher();
        setMessage({});
    } else if (answer == 1) {
        try {
            co_await decline(*fresh);
            requireAlive(self)->setMessage({});
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &error) {
            requireAlive(self)->setMessage(describeError(error));
        }
    } else {
        setMessage({});
    }
}

QCoro::Task<void> RegistrationRelay::decline(RegistrationRecord record)
{
    QPointer<RegistrationRelay> self(this);
    const auto credential = readSecret(publisherAccount);
    // An empty credential would only be refused by the service; say so here and send nothing.
    if (credential.isEmpty())
        fail(QStringLiteral("Publisher controls are available only on your configured publisher computer."));
    const QJsonObject body{{QStringLiteral("id"), record.id},
                           {QStringLiteral("revision"), record.revision},
                           {QStringLiteral("decision"), QStringLiteral("declined")},
                           {QStringLiteral("downloadURL"), QString()}};
    const auto response = co_await send(QStringLiteral("decision"), std::nullopt, credential, body);
    requireAlive(self);
    if (response.request)
        replaceInInbox(*response.request);
    setApproving(std::nullopt);
}

void RegistrationRelay::startPolling()
{
    if (m_polling.isValid())
        return;
    QPointer<RegistrationRelay> self(this);
    Clock *clock = &m_clock;
    m_polling = TaskHandle::start([self, clock](CancellationToken token) -> QCoro::Task<void> {
        while (!token.isCancelled() && self) {
            co_await self->refresh();
            try {
                co_await clock->sleep(std::chrono::seconds(30), token);
            } catch (const CancellationError &) {
                co_return;
            }
        }
    });
}

QCoro::Task<RegistrationRelay::Verified> RegistrationRelay::verifyIPA(QString ipa, RegistrationRecord record)
{
    const QFileInfo info(ipa);
    if (!info.exists())
        throw QuillmarError(QStringLiteral("QFile"), 5, QStringLiteral("The file \u201C%1\u201D does not exist.").arg(info.fileName()));
    const qint64 size = info.isFile() ? info.size() : 0;
    if (size <= 0 || size > largestUpload)
        fail(QStringLiteral("Choose a signed IPA up to 256 MB."));
    const QString destination =
        QDir::temp().filePath(QStringLiteral("quillmar-approval-") + newIdentifier());
    struct RemoveAfter
    {
        QString path;
        ~RemoveAfter() { QDir(path).removeRecursively(); }
    } removeAfter{destination};

    const auto run = co_await RegistrationScript::run(m_settings, ipa, record.udid, destination);
    if (run.exitStatus != 0) {
        const auto error = run.output.value(u"error");
        fail(error.isString() ? error.toString() : QStringLiteral("The IPA signature could not be verified."));
    }
    Verified verified;
    verified.size = size;
    verified.build = run.output.value(u"build").toString();
    const bool updating = record.status == QLatin1String("approved");
    if (updating) {
        if (!VersionComparison::isVersionLower(record.shownBuild(), verified.build))
            fail(QStringLiteral("Choose a newer signed iPhone build."));
    } else if (verified.build != record.requestedBuild) {
        fail(QStringLiteral("The IPA must match the recipient\u2019s requested Quillmar build ") + record.requestedBuild
             + QStringLiteral("."));
    }
    auto hashing = QtConcurrent::run(fileDigest, ipa);
    const FileDigest digest = co_await hashing;
    if (!digest.failure.isEmpty())
        throw QuillmarError(QStringLiteral("QFile"), 1, digest.failure);
    verified.digest = digest.digest;
    verified.version = run.output.value(u"version").toString();
    verified.otaEligible = run.output.value(u"otaEligible").toBool(false);
    const auto expires = run.output.value(u"profileExpires");
    verified.profileExpires = expires.isDouble() ? qint64(expires.toDouble()) : 0;
    co_return verified;
}

QCoro::Task<void> RegistrationRelay::approve(RegistrationRecord record, QString ipa, QString notes)
{
    if (m_working)
        fail(busyMessage);
    if (!configured())
        fail(registrationNotSetUp);
    QPointer<RegistrationRelay> self(this);
    setWorking(true);
    WorkingScope scope{self, [this] {
                           setWorking(false);
                           setUploadProgress({});
                       }};
    setUploadProgress(QStringLiteral("Checking the signed IPA for this iPhone\u2026"));
    const auto verified = co_await verifyIPA(ipa, record);
    requireAlive(self);
    if (record.status == QLatin1String("approved") && !verified.otaEligible)
        fail(QStringLiteral("Export an Ad Hoc distribution IPA for iPhone updates. Development-signed builds require "
                            "the computer installation method."));
    co_await uploadApproval(record, ipa, notes, verified);
}

QCoro::Task<void> RegistrationRelay::uploadApproval(RegistrationRecord record, QString ipa, QString notes,
                                                    Verified verified)
{
    QPointer<RegistrationRelay> self(this);
    const bool updating = record.status == QLatin1String("approved");
    const auto credential = readSecret(publisherAccount);
    if (credential.isEmpty())
        fail(QStringLiteral("Publisher controls are available only on your configured publisher computer."));
    const QJsonObject ota{{QStringLiteral("eligible"), verified.otaEligible},
                          {QStringLiteral("version"), verified.version},
                          {QStringLiteral("bundleIdentifier"), QStringLiteral("com.brennock.Quillmar")},
                          {QStringLiteral("teamIdentifier"), m_settings.teamIdentifier},
                          {QStringLiteral("profileExpires"), verified.profileExpires}};
    const QJsonObject begin{{QStringLiteral("id"), record.id},
                            {QStringLiteral("revision"), record.revision},
                            {QStringLiteral("updating"), updating},
                            {QStringLiteral("size"), verified.size},
                            {QStringLiteral("sha256"), QString::fromLatin1(verified.digest)},
                            {QStringLiteral("build"), verified.build},
                            {QStringLiteral("releaseNotes"), notes.left(1000)},
                            {QStringLiteral("ota"), ota}};
    const auto started = co_await send(QStringLiteral("upload-begin"), std::nullopt, credential, begin);
    requireAlive(self);
    if (!started.uploadID)
        fail(QStringLiteral("The server did not start the upload. Approval remains pending."));
    const QString uploadID = *started.uploadID;

    QFile file(ipa);
    if (!file.open(QIODevice::ReadOnly))
        throw QuillmarError(QStringLiteral("QFile"), int(file.error()), file.errorString());
    // The bytes sent are hashed as they go: a file changed since the check is never approved.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 sent = 0;
    qint64 index = 0;
    for (;;) {
        const auto part = file.read(partSize);
        if (part.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw QuillmarError(QStringLiteral("QFile"), int(file.error()), file.errorString());
            break;
        }
        const int percent = int(double(sent) / double(verified.size) * 100.0);
        setUploadProgress(QStringLiteral("Uploading signed IPA: %1%").arg(percent));
        hash.addData(part);
        const QJsonObject body{{QStringLiteral("id"), record.id},
                               {QStringLiteral("revision"), record.revision},
                               {QStringLiteral("updating"), updating},
                               {QStringLiteral("uploadID"), uploadID},
                               {QStringLiteral("index"), index},
                               {QStringLiteral("data"), QString::fromLatin1(part.toBase64())}};
        co_await send(QStringLiteral("upload-part"), std::nullopt, credential, body);
        requireAlive(self);
        sent += part.size();
        ++index;
    }
    file.close();
    if (sent != verified.size || hash.result().toHex() != verified.digest)
        fail(QStringLiteral("The IPA changed after it was checked. Choose it again to approve this request."));
    setUploadProgress(QStringLiteral("Verifying upload and sending installation link\u2026"));
    const QJsonObject finish{{QStringLiteral("id"), record.id},
                             {QStringLiteral("revision"), record.revision},
                             {QStringLiteral("updating"), updating},
                             {QStringLiteral("uploadID"), uploadID}};
    const auto finished = co_await send(QStringLiteral("upload-finish"), std::nullopt, credential, finish);
    requireAlive(self);
    if (!finished.request || finished.request->status != QLatin1String("approved"))
        fail(QStringLiteral("Approval was not acknowledged. Refresh requests before retrying."));
    replaceInInbox(*finished.request);
    setApproving(std::nullopt);
    setMessage(approvedMessage);
}

int RegistrationRelay::configurePublisherCredential(QIODevice &input, QIODevice &output, QIODevice &errors,
                                                    const std::function<void(const QString &, const QString &)> &save,
                                                    const QString &place)
{
    // At most a few lines are ever typed; more input than this is not a credential.
    QByteArray bytes;
    while (bytes.size() <= 64 * 1024) {
        const auto chunk = input.read(64 * 1024 + 1 - bytes.size());
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        text.clear();
    text = text.trimmed();
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{40,100}$"));
    const auto failed = [&errors] {
        errors.write("Publisher setup failed.\n");
        return 1;
    };
    if (!form.match(text).hasMatch())
        return failed();
    try {
        save(text, publisherAccount);
    } catch (const std::exception &) {
        return failed();
    }
    output.write(QStringLiteral("Publisher registration controls configured in %1.\n").arg(place).toUtf8());
    return 0;
}
