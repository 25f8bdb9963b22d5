// The request handling of the relay host: sorting each batch of zone changes, clearing old bodies, and
// claiming, forwarding and answering the exchange records that wait for this computer.

#include "CloudRelay/CloudBridgeHostController.h"
#include "CloudRelay/CloudRelay.h"
#include "CloudRelay/CloudStore.h"
#include "Core/Json.h"

#include <QFile>
#include <vector>

namespace {
namespace Field = CloudExchangeField;
const QString done = QStringLiteral("done");
const QString expired = QStringLiteral("expired");

// A receipt holds at most the relay's largest reply, in base64.
constexpr qint64 receiptFileLimit = cloudSizeLimit / 3 * 4 + 4096;

bool isActive(const QString &state)
{
    return state == QLatin1String("pending") || state == QLatin1String("running");
}

bool isFinished(const QString &state)
{
    return state == done || state == QLatin1String("cancelled") || state == expired;
}

// The record or its whole zone no longer exists: there is nothing left to handle.
bool isGone(const std::exception &error)
{
    return isCloudStoreError(error, CloudStoreErrorCode::UnknownItem) ||
           isCloudStoreError(error, CloudStoreErrorCode::ZoneNotFound);
}

QByteArray errorReply(const QString &text)
{
    return compactJson(QJsonObject{{QStringLiteral("error"), text}});
}

std::optional<CloudRelayReceipt> readReceipt(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > receiptFileLimit)
        return std::nullopt;
    return CloudRelayReceipt::fromJson(file.read(receiptFileLimit));
}
} // namespace

RelayHostState CloudBridgeHostController::hostState() const
{
    auto state = m_state;
    // Records being handled stay waiting until their handling ends: a relaunch takes them up again.
    state.pending = m_inFlight + m_state.pending;
    return state;
}

void CloudBridgeHostController::saveState()
{
    if (m_hostID.isEmpty())
        return;
    auto state = hostState();
    // Most cycles change nothing: the file is rewritten only when its content would differ.
    if (m_savedState == state)
        return;
    try {
        state.save(relayFolder(), cloudZoneName(m_hostID));
        m_savedState = std::move(state);
        m_stateFailure = nullptr;
    } catch (...) {
        // Hosting goes on without it; the cycle reports it, since a relaunch would read the zone again.
        m_stateFailure = std::current_exception();
    }
}

QString CloudBridgeHostController::receiptPath(const QString &name) const
{
    return relayFolder() + QLatin1Char('/') + name + QStringLiteral(".json");
}

void CloudBridgeHostController::notePending(const QString &name)
{
    if (!m_state.pending.contains(name))
        m_state.pending.append(name);
}

QCoro::Task<void> CloudBridgeHostController::handleChanges(CloudZoneChanges changes)
{
    QPointer<CloudBridgeHostController> self(this);
    auto store = this->store();
    const auto cancel = m_run ? m_run->cancel : CancellationToken();
    const auto now = store->now();
    for (const auto &result : changes.modified) {
        // A record the store could not read waits for its next change: retrying the whole batch for it
        // would hold back every other request for good.
        if (!result.record)
            continue;
        const auto &record = *result.record;
        const auto &name = record.recordID().name;
        // Only names the relay gives become file names here; anything else is left untouched.
        if (record.recordType() != cloudExchangeRecordType || !isCloudRequestRecordName(name))
            continue;
        const auto state = record.string(Field::state).value_or(QString());
        if (isFinished(state) && record.contains(Field::input))
            m_state.retention.insert(name, record.modificationDate().value_or(now).addSecs(retentionSeconds));
        if (isActive(state))
            notePending(name);
    }
    m_state.token = changes.token;
    saveState();

    co_await sweepRetention(store);
    auto *host = requireAlive(self);
    const auto taken = host->m_state.pending.mid(0, handlingsPerCycle);
    host->m_state.pending.remove(0, taken.size());
    host->m_inFlight += taken;
    std::vector<QCoro::Task<void>> handlings;
    for (const auto &name : taken)
        handlings.push_back(host->handle(store, name, cancel));
    // Not cancellable: a claimed forward finishes and records its outcome even when hosting stops.
    for (auto &handling : handlings)
        co_await std::move(handling);
}

QCoro::Task<void> CloudBridgeHostController::sweepRetention(std::shared_ptr<CloudStore> store)
{
    QPointer<CloudBridgeHostController> self(this);
    const auto zone = cloudZoneName(m_hostID);
    QStringList due;
    for (auto entry = m_state.retention.cbegin(); entry != m_state.retention.cend() && due.size() < sweepsPerCycle;
         ++entry) {
        if (entry.value() < store->now())
            due.append(entry.key());
    }
    for (const auto &name : due) {
        const CloudRecordID recordID{zone, name};
        std::optional<CloudRecord> record;
        try {
            record = co_await store->fetchRecord(recordID);
        } catch (const QuillmarError &error) {
            if (!isGone(error))
                throw;
        }
        const auto now = store->now();
        const auto state = record ? record->string(Field::state).value_or(QString()) : QString();
        if (record && isFinished(state) &&
            record->modificationDate().value_or(now).msecsTo(now) > retentionSeconds * 1000) {
            record->remove(Field::input);
            record->remove(Field::output);
            record->set(Field::code, qint64(410));
            record->set(Field::state, done);
            co_await store->saveRecord(*record);
            QFile::remove(requireAlive(self)->receiptPath(name));
        }
        // Swept, active again, changed lately or gone: the entry has done its work.
        auto *host = requireAlive(self);
        host->m_state.retention.remove(name);
        host->saveState();
    }
}

QCoro::Task<void> CloudBridgeHostController::handle(std::shared_ptr<CloudStore> store, QString name,
                                                    CancellationToken cancel)
{
    QPointer<CloudBridgeHostController> self(this);
    std::exception_ptr failure;
    try {
        co_await decide(store, name, cancel);
    } catch (const CancellationError &) {
        // Hosting stopped before the claim, or the controller is gone: the record stays as it is.
    } catch (const QuillmarError &error) {
        if (!isGone(error))
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    self->m_inFlight.removeAll(name);
    if (failure)
        self->retry(name, failure);
    self->saveState();
}

void CloudBridgeHostController::retry(const QString &name, const std::exception_ptr &failure)
{
    notePending(name);
    if (!m_run || !isStopping(*m_run))
        setStatus(CloudHostText::willRetry + describeError(failure));
}

QCoro::Task<void> CloudBridgeHostController::decide(std::shared_ptr<CloudStore> store, QString name,
                                                    CancellationToken cancel)
{
    QPointer<CloudBridgeHostController> self(this);
    const CloudRecordID recordID{cloudZoneName(m_hostID), name};
    const auto receiptFile = receiptPath(name);
    const auto record = co_await store->fetchRecord(recordID);
    const auto receipt = readReceipt(receiptFile);
    const auto state = record.string(Field::state).value_or(QString());
    const auto expiresAt = record.date(Field::expiresAt).value_or(cloudDistantPast());

    if (!isActive(state))
        co_return;
    // While its receipt exists, a record name reaches the bridge at most once.
    if (receipt) {
        co_await writeCloudReply(store, record, receipt->data, receipt->code, done);
        co_return;
    }
    if (state == QLatin1String("running")) {
        co_await writeCloudReply(store, record, errorReply(CloudHostText::interrupted), 409, done);
        co_return;
    }
    if (expiresAt < store->now()) {
        co_await writeCloudReply(store, record, errorReply(CloudHostText::expired), 408, expired);
        co_return;
    }
    if (cancel.isCancelled() || !requireAlive(self)->enabled())
        throw CancellationError();
    const auto path = record.string(Field::path).value_or(QString());
    const auto method = record.string(Field::method).value_or(QString());
    validateCloudRequest(path, method);
    const auto input = readCloudAsset(record, Field::input);
    auto claim = record;
    claim.set(Field::state, QStringLiteral("running"));
    const auto claimed = co_await store->saveRecord(claim);
    co_await requireAlive(self)->deliver(store, claimed, path, method, input);
}

QCoro::Task<void> CloudBridgeHostController::deliver(std::shared_ptr<CloudStore> store, CloudRecord claimed,
                                                     QString path, QString method, QByteArray input)
{
    QPointer<CloudBridgeHostController> self(this);
    const auto receiptFile = receiptPath(claimed.recordID().name);
    std::optional<QByteArray> body;
    if (method == QLatin1String("POST"))
        body = input;
    CloudBridgeReply reply;
    std::optional<QString> unreached;
    std::exception_ptr failure;
    try {
        reply = co_await localRequest(path, method, body,
                                      std::chrono::duration_cast<std::chrono::milliseconds>(forwardTimeout));
        if (reply.body.size() > cloudSizeLimit)
            throw cloudError(CloudHostText::responseTooLarge, 1);
    } catch (const LocalBridgeUnreached &error) {
        unreached = error.localizedDescription();
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }

    // Nothing was sent, so nothing was delivered: the client may send it again safely.
    if (unreached) {
        co_await writeCloudReply(store, claimed, errorReply(CloudHostText::notDelivered + *unreached), 408, expired);
        co_return;
    }
    if (failure)
        reply = {errorReply(CloudHostText::unconfirmed + describeError(failure) + CloudHostText::checkBeforeRetry),
                 502};
    // Kept before the record is answered: a handling that finds it answers from it, never forwarding again.
    writeRelayFile(receiptFile, compactJson(CloudRelayReceipt{reply.body, reply.status}.toJson()));
    co_await writeCloudReply(store, claimed, reply.body, reply.status, done);
}
