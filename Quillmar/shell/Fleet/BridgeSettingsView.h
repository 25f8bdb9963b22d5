#pragma once

#include "App/WindowID.h"

#include <QPointer>
#include <QWidget>

class BridgeFleet;
class MachineRow;
class NavigationStack;
class QPushButton;
class QVBoxLayout;

// The Bridges tab: this computer's bridge, the paired machines with their state, adding and
// removing machines, and the way to each machine's connection screen and to the app's settings.
class BridgeSettingsView : public QWidget
{
    Q_OBJECT

public:
    BridgeSettingsView(BridgeFleet *fleet, OpenWindow openWindow, QWidget *parent = nullptr);

    NavigationStack *navigation() const { return m_navigation; }
    QPushButton *addButton() const { return m_addButton; }
    // The row of a machine, or null.
    QWidget *machineRow(const QString &profileID) const;
    // Shows the connection screen of a machine.
    void openMachine(const QString &profileID);

private:
    QWidget *buildList();
    QWidget *buildStoredProfilesNotice();
    // Makes the rows of the list's rows first to last.
    void insertRows(int first, int last);
    void showRow(int row);
    void profilesChanged();

    QPointer<BridgeFleet> m_fleet;
    OpenWindow m_openWindow;
    NavigationStack *m_navigation = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QPushButton *m_addButton = nullptr;
    // The row of each machine, in the order of the fleet's machine list.
    QList<MachineRow *> m_machineRows;
    // The machine whose connection screen was opened last.
    QString m_openMachine;
};
