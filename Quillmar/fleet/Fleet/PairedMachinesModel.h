#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

class Remote;

// The paired machines in profile order: one row per profile, showing its client's live name, address
// and state. The fleet adds and removes the rows; a client's own change signals change its row.
class PairedMachinesModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        ProfileIDRole = Qt::UserRole + 1,
        // The stored address; AddressRole is how the user reads it.
        EndpointRole,
        StateRole,
        SlotRole,
        // Why the machine is offline (ConnectionModel::offlineReason); empty when there is nothing to say.
        OfflineReasonRole,
        AddressRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void appendMachine(const QString &profileID, int slot, Remote &client);
    void removeMachine(const QString &profileID);
    // The row of a profile, or -1.
    int rowOf(const QString &profileID) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Machine
    {
        QString profileID;
        int slot = 0;
        QPointer<Remote> client;
        // As last told, so that a row changes only when the reason does.
        QString offlineReason;
    };
    void clientChanged(const Remote *client, const QList<int> &roles);
    void offlineReasonMayHaveChanged(const Remote *client);

    QList<Machine> m_machines;
};
