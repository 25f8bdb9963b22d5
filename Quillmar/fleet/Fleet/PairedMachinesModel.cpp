#include "Fleet/PairedMachinesModel.h"

#include "BridgeClient/RelayRoute.h"
#include "BridgeClient/Remote.h"
#include "Fleet/ConnectionModel.h"

#include <algorithm>

void PairedMachinesModel::appendMachine(const QString &profileID, int slot, Remote &client)
{
    const auto row = int(m_machines.size());
    beginInsertRows({}, row, row);
    m_machines.append({profileID, slot, &client, ConnectionModel::offlineReason(client)});
    endInsertRows();
    const auto *source = &client;
    connect(source, &Remote::machineNameChanged, this, [this, source] {
        // A relay address is read by its host's name.
        if (cloudHostID(source->endpoint()))
            clientChanged(source, {Qt::DisplayRole, AddressRole});
        else
            clientChanged(source, {Qt::DisplayRole});
    });
    connect(source, &Remote::endpointChanged, this, [this, source] {
        clientChanged(source, {EndpointRole, AddressRole});
    });
    for (const auto signal : {&Remote::connectedChanged, &Remote::tokenChanged})
        connect(source, signal, this, [this, source] { clientChanged(source, {StateRole}); });
    // Read once the client has applied its whole new state: it sets the three one after another.
    for (const auto signal :
         {&Remote::connectedChanged, &Remote::connectionWorkingChanged, &Remote::connectionMessageChanged})
        connect(
            source, signal, this, [this, source] { offlineReasonMayHaveChanged(source); }, Qt::QueuedConnection);
}

void PairedMachinesModel::removeMachine(const QString &profileID)
{
    const int row = rowOf(profileID);
    if (row < 0)
        return;
    if (const auto &client = m_machines.at(row).client)
        disconnect(client, nullptr, this, nullptr);
    beginRemoveRows({}, row, row);
    m_machines.removeAt(row);
    endRemoveRows();
}

int PairedMachinesModel::rowOf(const QString &profileID) const
{
    const auto found = std::find_if(m_machines.cbegin(), m_machines.cend(),
                                    [&](const Machine &machine) { return machine.profileID == profileID; });
    return found == m_machines.cend() ? -1 : int(found - m_machines.cbegin());
}

void PairedMachinesModel::clientChanged(const Remote *client, const QList<int> &roles)
{
    const auto found = std::find_if(m_machines.cbegin(), m_machines.cend(),
                                    [client](const Machine &machine) { return machine.client == client; });
    if (found == m_machines.cend())
        return;
    const auto changed = index(int(found - m_machines.cbegin()));
    Q_EMIT dataChanged(changed, changed, roles);
}

void PairedMachinesModel::offlineReasonMayHaveChanged(const Remote *client)
{
    const auto found = std::find_if(m_machines.begin(), m_machines.end(),
                                    [client](const Machine &machine) { return machine.client == client; });
    if (found == m_machines.end() || !found->client)
        return;
    auto reason = ConnectionModel::offlineReason(*found->client);
    if (reason == found->offlineReason)
        return;
    found->offlineReason = std::move(reason);
    const auto changed = index(int(found - m_machines.begin()));
    Q_EMIT dataChanged(changed, changed, {OfflineReasonRole});
}

int PairedMachinesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_machines.size());
}

QVariant PairedMachinesModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &machine = m_machines.at(index.row());
    if (role == ProfileIDRole)
        return machine.profileID;
    if (role == SlotRole)
        return machine.slot;
    if (role == OfflineReasonRole)
        return machine.offlineReason;
    const auto *client = machine.client.data();
    if (!client)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return client->machineName();
    case EndpointRole:
        return client->endpoint();
    case AddressRole:
        return ConnectionModel::shownAddress(client->endpoint(), client->machineName());
    case StateRole:
        return ConnectionModel::machineState(client->connected(), client->token());
    default:
        return {};
    }
}

QHash<int, QByteArray> PairedMachinesModel::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert(ProfileIDRole, "profileID");
    names.insert(EndpointRole, "endpoint");
    names.insert(StateRole, "state");
    names.insert(SlotRole, "slot");
    names.insert(OfflineReasonRole, "offlineReason");
    names.insert(AddressRole, "address");
    return names;
}
