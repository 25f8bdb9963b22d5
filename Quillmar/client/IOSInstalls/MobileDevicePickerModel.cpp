#include "IOSInstalls/MobileDevicePickerModel.h"

#include "IOSInstalls/MobileInstaller.h"

MobileDevicePickerModel::MobileDevicePickerModel(MobileInstaller *installer, QObject *parent)
    : RowListModel(parent), m_installer(installer)
{
    connect(installer, &MobileInstaller::devicesChanged, this, &MobileDevicePickerModel::follow);
    follow();
}

QVariant MobileDevicePickerModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &entry = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return entry.text;
    case DeviceIDRole:
        return entry.id;
    default:
        return {};
    }
}

int MobileDevicePickerModel::rowOf(const QString &deviceID) const
{
    for (int row = 1; row < m_rows.size(); ++row) {
        if (m_rows.at(row).id == deviceID)
            return row;
    }
    return 0;
}

QString MobileDevicePickerModel::deviceAt(int row) const
{
    return row > 0 && row < m_rows.size() ? m_rows.at(row).id : QString();
}

void MobileDevicePickerModel::follow()
{
    QList<MobileDeviceEntry> wanted{{QString(), QStringLiteral("Choose a device")}};
    if (m_installer) {
        for (const auto &device : m_installer->devices())
            wanted.append({device.id, device.name + QStringLiteral(" \u2014 ") +
                                          (device.paired ? device.connectionLabel : QStringLiteral("Needs pairing"))});
    }
    syncRows(wanted, [](const MobileDeviceEntry &row) { return row.id; });
}
