#include "CloudRelay/CloudBridgeTransport.h"

#include "CloudRelay/CloudRelay.h"
#include "CloudRelay/CloudStore.h"
#include "Core/LocalizedOrder.h"
#include "Core/ShownText.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUuid>
#include <algorithm>
#include <limits>

namespace {
namespace Field = CloudExchangeField;

constexpr qint64 hostFreshMilliseconds = 90'000;
// As long as the machine name a bridge gives.
constexpr qsizetype hostNameLimit = 100;
constexpr int expirySeconds = 120;
constexpr std::chrono::milliseconds pollPause(2000);

std::unique_ptr<CloudBridgeTransport> &sharedInstance()
{
    static std::unique_ptr<CloudBridgeTransport> instance;
    return instance;
}

// A program that links the transport gives its clients the route; one that does not has no relay to give.
[[maybe_unused]] const bool routeInstalled = [] {
    RelayRoute::install([]() -> RelayRoute & { return CloudBridgeTransport::shared(); });
    return true;
}();

QCoro::Task<void> requireAccountOf(std::shared_ptr<CloudStore> store)
{
    const auto status = co_await store->accountStatus();
    if (status != CloudAccountStatus::Available)
        throw cloudError(CloudRelayText::account, 1);
}

// Both times are the store's, so a wrong clock on either computer cannot hide a live host. A time whose
// age cannot be told says nothing of the host.
bool seenLately(const std::optional<QDateTime> &lastSeen, const QDateTime &now)
{
    qint64 age = 0;
    return lastSeen && !qSubOverflow(now.toMSecsSinceEpoch(), lastSeen->toMSecsSinceEpoch(), &age) &&
           age < hostFreshMilliseconds;
}

} // namespace

RelayTimer RelayTimer::monotonic()
{
    return {[] {
                return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
            },
            [](std::chrono::milliseconds duration, CancellationToken cancel) {
                return sleepFor(duration, std::move(cancel));
            }};
}

CloudBridgeTransport::CloudBridgeTransport() : m_followsSettings(true), m_timer(RelayTimer::monotonic())
{
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == relayServerKey || key == relayServerCAFileKey)
            reloadSettings();
    });
}

CloudBridgeTransport::CloudBridgeTransport(std::shared_ptr<CloudStore> store, RelayTimer timer)
    : m_timer(std::move(timer))
{
    useStore(std::move(store));
}

CloudBridgeTransport::~CloudBridgeTransport() = default;

CloudBridgeTransport &CloudBridgeTransport::shared()
{
    auto &instance = sharedInstance();
    if (!instance) {
        instance = std::make_unique<CloudBridgeTransport>();
        // The store's thread and SQL connection close while the application, and Qt's own statics, exist.
        static bool routineAdded = false;
        if (QCoreApplication::instance() && !std::exchange(routineAdded, true))
            qAddPostRoutine([] { sharedInstance().reset(); });
    }
    return *instance;
}

void CloudBridgeTransport::replaceShared(std::unique_ptr<CloudBridgeTransport> transport)
{
    sharedInstance() = std::move(transport);
}

std::shared_ptr<CloudStore> CloudBridgeTransport::store()
{
    if (!m_store && m_followsSettings) {
        m_settings = RelayServerSettings::current();
        useStore(makeCloudStore(m_settings));
    }
    return m_store;
}

void CloudBridgeTransport::reloadSettings()
{
    if (!m_followsSettings)
        return;
    auto settings = RelayServerSettings::current();
    if (m_store && settings == m_settings)
        return;
    const bool changed = bool(m_store);
    m_settings = std::move(settings);
    useStore(makeCloudStore(m_settings));
    if (changed)
        Q_EMIT accountChanged();
}

void CloudBridgeTransport::useStore(std::shared_ptr<CloudStore> store)
{
    if (m_store)
        disconnect(m_store.get(), nullptr, this, nullptr);
    // Work under way keeps the old store alive until it ends.
    m_store = std::move(store);
    connect(m_store.get(), &CloudStore::accountChanged, this, &CloudBridgeTransport::accountChanged);
}

QCoro::Task<void> CloudBridgeTransport::requireAccount()
{
    reloadSettings();
    const auto current = store();
    co_await requireAccountOf(current);
}

QCoro::Task<QList<CloudBridgeHost>> CloudBridgeTransport::hosts()
{
    reloadSettings();
    auto store = this->store();
    co_await requireAccountOf(store);
    QList<CloudBridgeHost> hosts;
    const auto zones = co_await store->allZones();
    for (const auto &zone : zones) {
        const auto id = zone.mid(cloudZonePrefix.size());
        if (!zone.startsWith(cloudZonePrefix) || !isPlainUUID(id))
            continue;
        std::optional<CloudRecord> host;
        // Named, not braced in the call: GCC 12 destroys such a temporary twice when the awaited call throws.
        const CloudRecordID hostID{zone, cloudHostRecordName};
        try {
            host = co_await store->fetchRecord(hostID);
        } catch (const QuillmarError &error) {
            if (!isCloudStoreError(error, CloudStoreErrorCode::UnknownItem))
                throw;
        }
        if (!host || host->integer(QStringLiteral("enabled")) != 1)
            continue;
        hosts.append(
            {id, cappedText(host->string(QStringLiteral("name")).value_or(QStringLiteral("Bridge")), hostNameLimit),
             host->date(QStringLiteral("lastSeen")).value_or(cloudDistantPast())});
    }
    std::stable_sort(hosts.begin(), hosts.end(), [](const CloudBridgeHost &left, const CloudBridgeHost &right) {
        return localizedStandardLess(left.name, right.name);
    });
    co_return hosts;
}

QCoro::Task<CloudRecord> CloudBridgeTransport::save(CloudRecord record)
{
    const auto current = store();
    co_return co_await current->saveRecord(std::move(record));
}

QCoro::Task<CloudBridgeReply> CloudBridgeTransport::send(QString hostID, QString path, std::optional<QByteArray> body,
                                                         double timeoutSeconds)
{
    co_return co_await exchange(std::move(hostID), std::move(path), std::move(body), timeoutSeconds,
                                CancellationToken());
}

QCoro::Task<CloudBridgeReply> CloudBridgeTransport::exchange(QString hostID, QString path,
                                                             std::optional<QByteArray> body, double timeoutSeconds,
                                                             CancellationToken cancel)
{
    // Nothing of the transport is touched after the first wait: it may be replaced meanwhile.
    reloadSettings();
    auto store = this->store();
    auto timer = m_timer;
    co_await requireAccountOf(store);

    const auto method = body ? QStringLiteral("POST") : QStringLiteral("GET");
    validateCloudRequest(path, method);
    const auto zone = cloudZoneName(hostID);
    const CloudRecordID hostRecordID{zone, cloudHostRecordName};
    const auto host = co_await store->fetchRecord(hostRecordID);
    if (host.integer(QStringLiteral("enabled")) != 1 ||
        !seenLately(host.date(QStringLiteral("lastSeen")), store->now()))
        throw cloudError(CloudRelayText::hostOffline, 1);

    CloudRecord record(cloudExchangeRecordType, {zone, cloudRequestRecordName(path, body)});
    record.set(Field::path, path);
    record.set(Field::method, method);
    record.set(Field::state, QStringLiteral("pending"));
    record.set(Field::expiresAt, store->now().addSecs(expirySeconds));
    if (body && body->size() > cloudSizeLimit)
        throw cloudError(CloudRelayText::payloadTooLarge, 1);
    const TemporaryAsset input(body.value_or(QByteArray()));
    record.set(Field::input, CloudAsset::file(input.path()));

    bool nameTaken = false;
    try {
        co_await store->saveRecord(record);
    } catch (const QuillmarError &error) {
        if (!isCloudStoreError(error, CloudStoreErrorCode::ServerRecordChanged))
            throw;
        nameTaken = true;
    }
    if (nameTaken) {
        // The same queue request was sent before: submit it again only when nobody will answer the old one.
        auto existing = co_await store->fetchRecord(record.recordID());
        const auto state = existing.string(Field::state);
        if (state == QLatin1String("cancelled") || state == QLatin1String("expired")) {
            existing.set(Field::state, QStringLiteral("pending"));
            existing.set(Field::expiresAt, store->now().addSecs(expirySeconds));
            existing.set(Field::input, CloudAsset::file(input.path()));
            existing.remove(Field::output);
            existing.remove(Field::code);
            co_await store->saveRecord(existing);
        }
    }
    co_return co_await awaitReply(store, record.recordID(), timeoutSeconds, cancel, timer);
}

QCoro::Task<CloudBridgeReply> CloudBridgeTransport::awaitReply(std::shared_ptr<CloudStore> store,
                                                               CloudRecordID recordID, double timeoutSeconds,
                                                               CancellationToken cancel, RelayTimer timer)
{
    const auto deadline = timer.elapsedMilliseconds() + qint64(std::max(timeoutSeconds, 30.0) * 1000);
    while (timer.elapsedMilliseconds() < deadline) {
        cancel.checkCancellation();
        const auto record = co_await store->fetchRecord(recordID);
        const auto state = record.string(Field::state);
        if (state == QLatin1String("done")) {
            const auto code = record.integer(Field::code);
            if (code == 410)
                throw cloudError(CloudRelayText::receiptCleared, 410);
            const auto status =
                code ? std::clamp<qint64>(*code, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())
                     : 500;
            co_return CloudBridgeReply{readCloudAsset(record, Field::output), int(status)};
        }
        if (state == QLatin1String("expired"))
            throw cloudError(CloudRelayText::expired, 408);
        co_await timer.sleep(pollPause, cancel);
    }

    // Withdraw a request nobody took; a host that claimed it meanwhile wins the compare-and-swap.
    bool withdraw = false;
    std::optional<CloudRecord> last;
    try {
        last = co_await store->fetchRecord(recordID);
        withdraw = last->string(Field::state) == QLatin1String("pending");
    } catch (const std::exception &) {
        // The outcome is the same either way: the sender cannot know whether the request was delivered.
    }
    if (withdraw) {
        last->set(Field::state, QStringLiteral("cancelled"));
        try {
            co_await store->saveRecord(*last);
        } catch (const std::exception &) {
            // Losing to the host's claim is fine: the request is then on its way.
        }
    }
    throw cloudError(CloudRelayText::awaitingConfirmation, 504);
}

QByteArray readCloudAsset(const CloudRecord &record, const QString &field)
{
    const auto asset = record.asset(field);
    if (!asset)
        return {};
    if (const auto size = asset->fetchedSize()) {
        if (*size > cloudSizeLimit)
            throw cloudError(CloudRelayText::responseTooLarge, 1);
        return asset->bytes().value_or(QByteArray());
    }
    QFile file(*asset->filePath());
    if (file.exists() && file.size() > cloudSizeLimit)
        throw cloudError(CloudRelayText::responseTooLarge, 1);
    if (!file.open(QIODevice::ReadOnly))
        throw QuillmarError(QStringLiteral("File"), int(file.error()),
                            QStringLiteral("The relay file could not be read: %1.").arg(file.errorString()));
    auto bytes = file.read(cloudSizeLimit + 1);
    if (bytes.size() > cloudSizeLimit)
        throw cloudError(CloudRelayText::responseTooLarge, 1);
    return bytes;
}

QCoro::Task<void> writeCloudReply(std::shared_ptr<CloudStore> store, CloudRecord record, QByteArray body, qint64 code,
                                  QString state)
{
    if (body.size() > cloudSizeLimit)
        throw cloudError(CloudRelayText::payloadTooLarge, 1);
    // The store reads the asset's file while saving; it goes once the save has ended.
    const TemporaryAsset output(body);
    record.set(Field::output, CloudAsset::file(output.path()));
    record.set(Field::code, code);
    record.set(Field::state, state);
    co_await store->saveRecord(std::move(record));
}
