#pragma once

#include "Core/RowListModel.h"

#include <QPointer>

class MobileInstaller;

struct MobileDeviceEntry
{
    QString id;
    QString text;
    bool operator==(const MobileDeviceEntry &) const = default;
};

// The entries of the installer's device picker: "Choose a device" (the empty id), then one entry per
// listed device in the installer's order, "<name> — <connection>" when it is paired, else
// "<name> — Needs pairing". Follows the installer's device list, changing only the entries that differ.
class MobileDevicePickerModel : public RowListModel<MobileDeviceEntry>
{
    Q_OBJECT

public:
    enum Role
    {
        DeviceIDRole = Qt::UserRole + 1,
    };

    explicit MobileDevicePickerModel(MobileInstaller *installer, QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role) const override;
    // The row of the device's entry; "Choose a device" (0) for an id not listed.
    int rowOf(const QString &deviceID) const;
    QString deviceAt(int row) const;

private:
    void follow();

    QPointer<MobileInstaller> m_installer;
};
