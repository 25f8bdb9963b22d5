#include "Registration/RegistrationInboxModel.h"

#include "Registration/RegistrationRelay.h"

RegistrationInboxModel::RegistrationInboxModel(RegistrationRelay &relay, QObject *parent)
    : RowListModel<RegistrationRecord>(parent), m_relay(&relay)
{
    connect(&relay, &RegistrationRelay::inboxChanged, this, &RegistrationInboxModel::follow);
    follow();
}

void RegistrationInboxModel::follow()
{
    if (m_relay)
        syncRows(m_relay->inbox(), [](const RegistrationRecord &record) { return record.id; });
}

QVariant RegistrationInboxModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto &entry = record(index.row());
    if (role == Qt::DisplayRole)
        return entry.deviceName + QStringLiteral(" \u2014 ") + entry.status;
    if (role == RecordRole)
        return entry.id;
    return {};
}
