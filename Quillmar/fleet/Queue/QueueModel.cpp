#include "Queue/QueueModel.h"

#include "BridgeClient/BridgeClient.h"
#include "Chats/ChatsState.h"
#include "Core/Async.h"
#include "Fleet/BridgeFleet.h"
#include "Projects/ProjectsState.h"
#include "Queue/QueueRows.h"
#include "Queue/RequestRowID.h"

#include <QSet>

namespace {
QStringList keysOf(const QList<QueuedRequest> &requests)
{
    QStringList keys;
    for (const auto &request : requests)
        keys.append(request.id);
    return keys;
}

QStringList keysOf(const QList<QJsonObject> &requests)
{
    QStringList keys;
    for (const auto &request : requests)
        keys.append(requestRowID(request));
    return keys;
}

bool unique(const QStringList &keys)
{
    return QSet<QString>(keys.cbegin(), keys.cend()).size() == keys.size();
}

} // namespace

// One machine: its client and, as the rows last told, its requests and its forwarded requests.
struct QueueModel::Section
{
    QString host;
    QPointer<BridgeClient> client;
    QList<QueuedRequest> requests;
    QList<QJsonObject> forwarded;
    QList<QMetaObject::Connection> connections;

    int count() const { return int(requests.size() + forwarded.size()); }
};

QueueModel::QueueModel(BridgeFleet &fleet, QObject *parent) : QAbstractItemModel(parent), m_fleet(fleet)
{
    connect(&fleet, &BridgeFleet::profilesChanged, this, &QueueModel::followProfiles);
    followProfiles();
}

QueueModel::~QueueModel()
{
    for (const auto &section : m_sections) {
        for (const auto &connection : section->connections)
            disconnect(connection);
    }
}

QModelIndex QueueModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < int(m_sections.size()) ? createIndex(row, 0, nullptr) : QModelIndex();
    if (parent.internalPointer() || parent.row() >= int(m_sections.size()))
        return {};
    auto *section = m_sections.at(parent.row()).get();
    return row < section->count() ? createIndex(row, 0, section) : QModelIndex();
}

QModelIndex QueueModel::parent(const QModelIndex &child) const
{
    const auto *section = child.isValid() ? static_cast<const Section *>(child.internalPointer()) : nullptr;
    return section ? indexOf(section) : QModelIndex();
}

int QueueModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_sections.size());
    if (parent.internalPointer() || parent.row() >= int(m_sections.size()))
        return 0;
    return m_sections.at(parent.row())->count();
}

int QueueModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant QueueModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const auto *owner = static_cast<const Section *>(index.internalPointer());
    const auto *section = owner ? owner : m_sections.at(index.row()).get();
    const auto *client = section->client.data();
    if (role == HostRole)
        return section->host;
    if (!owner) {
        switch (role) {
        case KindRole:
            return QVariant::fromValue(Kind::Machine);
        case EmptyRole:
            return section->count() == 0;
        case RowRole: {
            QueueSectionHeader header;
            if (client) {
                header.syncMessage = client->queue().queueSyncMessage();
                header.syncPending = !client->queue().queueSyncedAt().has_value();
                header.connectionLine =
                    QueueSectionHeader::connectionLineOf(client->connected(), client->bridgeBuild());
            }
            return QVariant::fromValue(header);
        }
        default:
            return {};
        }
    }
    const int row = index.row();
    if (row < section->requests.size()) {
        const auto &request = section->requests.at(row);
        switch (role) {
        case KindRole:
            return QVariant::fromValue(Kind::Queued);
        case RequestIDRole:
            return request.id;
        case RowRole:
            return QVariant::fromValue(
                QueuedRequestRow::of(request, client ? client->chats().chatTitles() : QHash<QString, QString>()));
        default:
            return {};
        }
    }
    const auto &forwarded = section->forwarded.at(row - section->requests.size());
    switch (role) {
    case KindRole:
        return QVariant::fromValue(Kind::Forwarded);
    case RequestIDRole:
        return requestRowID(forwarded);
    case RowRole:
        return QVariant::fromValue(ForwardedRequestRow::of(forwarded, client && client->connected()));
    default:
        return {};
    }
}

QModelIndex QueueModel::machineIndex(const QString &host) const
{
    const auto *section = sectionOf(host);
    return section ? indexOf(section) : QModelIndex();
}

QModelIndex QueueModel::requestIndex(const QString &host, const QString &requestID) const
{
    auto *section = sectionOf(host);
    if (!section)
        return {};
    for (int row = 0; row < section->requests.size(); ++row) {
        if (section->requests.at(row).id == requestID)
            return createIndex(row, 0, section);
    }
    return {};
}

QueueModel::Section *QueueModel::sectionOf(const QString &host) const
{
    const auto found = std::find_if(m_sections.cbegin(), m_sections.cend(),
                                    [&](const auto &section) { return section->host == host; });
    return found == m_sections.cend() ? nullptr : found->get();
}

int QueueModel::rowOf(const Section *section) const
{
    const auto found = std::find_if(m_sections.cbegin(), m_sections.cend(),
                                    [section](const auto &each) { return each.get() == section; });
    return found == m_sections.cend() ? -1 : int(found - m_sections.cbegin());
}

QModelIndex QueueModel::indexOf(const Section *section) const
{
    const int row = rowOf(section);
    return row < 0 ? QModelIndex() : createIndex(row, 0, nullptr);
}

BridgeClient *QueueModel::clientOf(const QString &host) const
{
    const auto *section = sectionOf(host);
    return section ? section->client.data() : nullptr;
}

void QueueModel::followProfiles()
{
    QStringList hosts;
    for (const auto &profile : m_fleet.profiles())
        hosts.append(profile.id);
    for (int row = int(m_sections.size()) - 1; row >= 0; --row) {
        if (hosts.contains(m_sections.at(row)->host))
            continue;
        beginRemoveRows({}, row, row);
        for (const auto &connection : m_sections.at(row)->connections)
            disconnect(connection);
        m_sections.erase(m_sections.begin() + row);
        endRemoveRows();
    }
    for (int row = 0; row < hosts.size(); ++row) {
        if (row < int(m_sections.size()) && m_sections.at(row)->host == hosts.at(row))
            continue;
        const int existing = rowOf(sectionOf(hosts.at(row)));
        if (existing > row) {
            beginMoveRows({}, existing, existing, {}, row);
            std::rotate(m_sections.begin() + row, m_sections.begin() + existing, m_sections.begin() + existing + 1);
            endMoveRows();
            continue;
        }
        auto section = makeSection(hosts.at(row));
        beginInsertRows({}, row, row);
        m_sections.insert(m_sections.begin() + row, std::move(section));
        endInsertRows();
    }
}

std::unique_ptr<QueueModel::Section> QueueModel::makeSection(const QString &host)
{
    auto section = std::make_unique<Section>();
    auto *raw = section.get();
    auto *client = m_fleet.client(host);
    raw->host = host;
    raw->client = client;
    raw->requests = client->queue().outbox();
    raw->forwarded = client->projects().outgoingProjectRequests();
    auto &connections = raw->connections;
    connections.append(connect(&client->queue(), &QueueState::outboxRowsChanged, this,
                               [this, raw](const QList<OutboxChange> &changes) { applyOutboxChanges(raw, changes); }));
    connections.append(connect(&client->projects(), &ProjectsState::outgoingProjectRequestsChanged, this,
                               [this, raw] { followForwarded(raw); }));
    for (const auto signal : {&QueueState::queueSyncMessageChanged, &QueueState::queueSyncedAtChanged})
        connections.append(connect(&client->queue(), signal, this, [this, raw] { sectionChanged(raw, {RowRole}); }));
    connections.append(
        connect(client, &BridgeClient::bridgeBuildChanged, this, [this, raw] { sectionChanged(raw, {RowRole}); }));
    // The connection shows on the machine and decides whether its forwarded requests can be retried.
    connections.append(connect(client, &BridgeClient::connectedChanged, this, [this, raw] {
        sectionChanged(raw, {RowRole});
        requestRowsChanged(raw, true);
    }));
    connections.append(connect(&client->chats(), &ChatsState::chatTitlesChanged, this,
                               [this, raw] { requestRowsChanged(raw, false); }));
    return section;
}

void QueueModel::applyOutboxChanges(Section *section, const QList<OutboxChange> &changes)
{
    if (!section->client)
        return;
    const auto &outbox = section->client->queue().outbox();
    const auto parent = indexOf(section);
    const bool wasEmpty = section->count() == 0;
    const auto current = [&](const QString &id) -> const QueuedRequest * {
        const auto found = std::find_if(outbox.cbegin(), outbox.cend(),
                                        [&](const QueuedRequest &request) { return request.id == id; });
        return found == outbox.cend() ? nullptr : &*found;
    };
    auto &rows = section->requests;
    bool lost = false;
    for (const auto &change : changes) {
        const int row = change.row;
        const auto *request = current(change.id);
        if (change.kind == OutboxChange::Kind::Removed && row >= 0 && row < rows.size() &&
            rows.at(row).id == change.id) {
            beginRemoveRows(parent, row, row);
            rows.removeAt(row);
            endRemoveRows();
        } else if (change.kind == OutboxChange::Kind::Inserted && request && row >= 0 && row <= rows.size()) {
            beginInsertRows(parent, row, row);
            rows.insert(row, *request);
            endInsertRows();
        } else if (change.kind == OutboxChange::Kind::Changed && request && row >= 0 && row < rows.size() &&
                   rows.at(row).id == change.id) {
            rows[row] = *request;
            const auto changed = index(row, 0, parent);
            Q_EMIT dataChanged(changed, changed, {RowRole});
        } else {
            // A reorder, or changes that do not fit the rows as told: the machine's requests are told anew.
            lost = true;
            break;
        }
    }
    if (lost || keysOf(rows) != keysOf(outbox))
        replaceRows(section, false);
    if (wasEmpty != (section->count() == 0))
        sectionChanged(section, {EmptyRole});
}

void QueueModel::followForwarded(Section *section)
{
    if (!section->client)
        return;
    const auto after = section->client->projects().outgoingProjectRequests();
    const auto parent = indexOf(section);
    const bool wasEmpty = section->count() == 0;
    auto &rows = section->forwarded;
    const int offset = int(section->requests.size());
    // Rows without an identity of their own cannot be followed one by one.
    bool lost = !unique(keysOf(rows)) || !unique(keysOf(after));
    const auto changes =
        lost ? QList<OutboxChange>()
             : rowChanges(rows, after, requestRowID, [](const QJsonObject &a, const QJsonObject &b) { return a == b; });
    const auto current = [&](const QString &key) -> const QJsonObject * {
        const auto found = std::find_if(after.cbegin(), after.cend(),
                                        [&](const QJsonObject &request) { return requestRowID(request) == key; });
        return found == after.cend() ? nullptr : &*found;
    };
    for (const auto &change : changes) {
        const int row = change.row;
        const auto *request = current(change.id);
        if (change.kind == OutboxChange::Kind::Removed && row >= 0 && row < rows.size()) {
            beginRemoveRows(parent, offset + row, offset + row);
            rows.removeAt(row);
            endRemoveRows();
        } else if (change.kind == OutboxChange::Kind::Inserted && request && row >= 0 && row <= rows.size()) {
            beginInsertRows(parent, offset + row, offset + row);
            rows.insert(row, *request);
            endInsertRows();
        } else if (change.kind == OutboxChange::Kind::Changed && request && row >= 0 && row < rows.size()) {
            rows[row] = *request;
            const auto changed = index(offset + row, 0, parent);
            Q_EMIT dataChanged(changed, changed, {RowRole});
        } else {
            lost = true;
            break;
        }
    }
    if (lost || keysOf(rows) != keysOf(after) || rows != after)
        replaceRows(section, true);
    if (wasEmpty != (section->count() == 0))
        sectionChanged(section, {EmptyRole});
}

void QueueModel::replaceRows(Section *section, bool forwarded)
{
    if (!section->client)
        return;
    const auto parent = indexOf(section);
    const int first = forwarded ? int(section->requests.size()) : 0;
    const int count = int(forwarded ? section->forwarded.size() : section->requests.size());
    if (count > 0) {
        beginRemoveRows(parent, first, first + count - 1);
        if (forwarded)
            section->forwarded.clear();
        else
            section->requests.clear();
        endRemoveRows();
    }
    const int added = int(forwarded ? section->client->projects().outgoingProjectRequests().size()
                                    : section->client->queue().outbox().size());
    if (added == 0)
        return;
    beginInsertRows(parent, first, first + added - 1);
    if (forwarded)
        section->forwarded = section->client->projects().outgoingProjectRequests();
    else
        section->requests = section->client->queue().outbox();
    endInsertRows();
}

void QueueModel::sectionChanged(Section *section, const QList<int> &roles)
{
    const auto changed = indexOf(section);
    if (changed.isValid())
        Q_EMIT dataChanged(changed, changed, roles);
}

void QueueModel::requestRowsChanged(Section *section, bool forwarded)
{
    const int first = forwarded ? int(section->requests.size()) : 0;
    const int count = int(forwarded ? section->forwarded.size() : section->requests.size());
    if (count == 0)
        return;
    const auto parent = indexOf(section);
    Q_EMIT dataChanged(index(first, 0, parent), index(first + count - 1, 0, parent), {RowRole});
}

void QueueModel::syncNow(const QString &host)
{
    if (auto *client = clientOf(host))
        detach(client->queue().syncQueue(true));
}

void QueueModel::startEditing(const QString &host, const QString &requestID)
{
    runAction(
        host, [requestID](BridgeClient &client) { return client.queue().beginEditingQueuedRequest(requestID); },
        [this, host, requestID] {
            setEditing(QueueEditTarget{host, requestID});
        });
}

void QueueModel::retry(const QString &host, const QString &requestID)
{
    runAction(host, [requestID](BridgeClient &client) { return client.queue().retryQueuedRequest(requestID); });
}

void QueueModel::remove(const QString &host, const QString &requestID)
{
    runAction(host, [requestID](BridgeClient &client) { return client.queue().tryRemoveQueuedRequest(requestID); });
}

void QueueModel::runAction(const QString &host, std::function<QCoro::Task<void>(BridgeClient &client)> action,
                           std::function<void()> succeeded)
{
    auto *client = clientOf(host);
    if (!client)
        return;
    detach([](QPointer<QueueModel> self, QPointer<BridgeClient> client,
              std::function<QCoro::Task<void>(BridgeClient &)> action,
              std::function<void()> succeeded) -> QCoro::Task<void> {
        QString failure;
        try {
            co_await action(*requireAlive(client));
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &error) {
            failure = describeError(error);
        }
        auto *model = requireAlive(self);
        if (!failure.isEmpty())
            model->setRefusal(failure);
        else if (succeeded)
            succeeded();
    }(this, client, std::move(action), std::move(succeeded)));
}

void QueueModel::retryForwarding(const QString &host, const QString &rowID)
{
    const auto *section = sectionOf(host);
    if (!section || !section->client)
        return;
    const auto found = std::find_if(section->forwarded.cbegin(), section->forwarded.cend(),
                                    [&](const QJsonObject &request) { return requestRowID(request) == rowID; });
    if (found == section->forwarded.cend())
        return;
    detach([](QPointer<BridgeClient> client, QJsonObject body) -> QCoro::Task<void> {
        try {
            co_await requireAlive(client)->request(QStringLiteral("/collaboration/link"), body);
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &) {
            // The row stays as it is until the bridge's next event poll reports otherwise.
        }
    }(section->client, ForwardedRequestRow::retryBody(*found)));
}

void QueueModel::closeEditor()
{
    setEditing(std::nullopt);
}

void QueueModel::dismissRefusal()
{
    setRefusal({});
}

void QueueModel::setEditing(std::optional<QueueEditTarget> target)
{
    if (m_editing == target)
        return;
    m_editing = std::move(target);
    Q_EMIT editingChanged();
}

void QueueModel::setRefusal(const QString &message)
{
    if (m_refusal == message)
        return;
    m_refusal = message;
    Q_EMIT refusalChanged();
}
