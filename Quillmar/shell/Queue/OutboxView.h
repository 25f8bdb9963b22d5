#pragma once

#include <QPointer>
#include <QWidget>

class BridgeFleet;
class MachineQueueSection;
class QMessageBox;
class QModelIndex;
class QueueModel;
class QueueRequestEditor;
class QVBoxLayout;

// The Queue tab: for every paired machine its sync state and the requests of its queue as this
// device knows them, with their state and the actions that pause, edit, retry and remove them, then
// the project requests its bridge forwards to another machine.
class OutboxView : public QWidget
{
    Q_OBJECT

public:
    explicit OutboxView(BridgeFleet *fleet, QWidget *parent = nullptr);
    ~OutboxView() override;

    QueueModel *model() const { return m_model; }
    // The section of a machine, or null.
    QWidget *machineSection(const QString &host) const;
    // The row of a queued request (or of a forwarded request, by its row identity), or null.
    QWidget *requestRow(const QString &host, const QString &requestID) const;
    // The open editor sheet, or null.
    QueueRequestEditor *editor() const;
    // The open alert that tells a refused action, or null.
    QMessageBox *refusalAlert() const;

private:
    void insertSections(int first, int last);
    void rowsInserted(const QModelIndex &parent, int first, int last);
    void rowsRemoved(const QModelIndex &parent, int first, int last);
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    void editingChanged();
    void refusalChanged();

    QPointer<BridgeFleet> m_fleet;
    QueueModel *m_model;
    QVBoxLayout *m_column = nullptr;
    // In the order of the model's machine rows.
    QList<MachineQueueSection *> m_sections;
    QPointer<QueueRequestEditor> m_editor;
    QPointer<QMessageBox> m_alert;
};
