#pragma once

#include <QPointer>
#include <QWidget>

class BridgeFleet;
class QAbstractButton;
class QHBoxLayout;

// A strip of one tab per machine; pressing one chooses that machine.
class MachineTabs : public QWidget
{
    Q_OBJECT

public:
    explicit MachineTabs(BridgeFleet *fleet, QWidget *parent = nullptr);

    const QString &selection() const { return m_selection; }
    void setSelection(const QString &profileID);
    // The profile ids of the tabs, in strip order.
    QStringList tabIDs() const;
    QAbstractButton *tab(const QString &profileID) const;

Q_SIGNALS:
    // A tab was pressed.
    void selectionChanged(const QString &profileID);

private:
    void rebuild();

    QPointer<BridgeFleet> m_fleet;
    QString m_selection;
    QHBoxLayout *m_row;
    QList<QPair<QString, QAbstractButton *>> m_tabs;
};
