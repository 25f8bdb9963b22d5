#pragma once

#include "Core/RowListModel.h"
#include "Registration/RegistrationRecord.h"

#include <QPointer>

class RegistrationRelay;

// The publisher's inbox as rows keyed by the record's id: a refresh moves, inserts and changes rows.
class RegistrationInboxModel : public RowListModel<RegistrationRecord>
{
    Q_OBJECT

public:
    enum Role { RecordRole = Qt::UserRole + 1 };

    explicit RegistrationInboxModel(RegistrationRelay &relay, QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    const RegistrationRecord &record(int row) const { return rowValues().at(row); }

private:
    void follow();

    QPointer<RegistrationRelay> m_relay;
};
