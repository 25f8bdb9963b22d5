#pragma once

#include <QColor>
#include <QPointer>
#include <QStyledItemDelegate>

class BridgeFleet;
class QAbstractItemView;

// A row of the chat list: the shown title on up to two lines, the mark of a chat removed from the app,
// the chat's task badge, and the machine it lives on. Only the rows in view are drawn.
class ChatListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    ChatListDelegate(BridgeFleet &fleet, QAbstractItemView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    struct Layout
    {
        QRect title;
        QRect removed;
        QRect badge;
        QRect machine;
    };
    Layout layout(const QRect &rect, const QModelIndex &index) const;
    int titleWidth(int rowWidth, const QModelIndex &index) const;
    // The machine a chat lives on: its dot in its colour, its live name, and a mark while it is offline.
    struct Machine
    {
        QString name;
        QColor color;
        bool offline = false;
    };
    Machine machine(const QString &host) const;
    static QSize machineSize(const Machine &shown);
    static void paintMachine(QPainter &painter, const QRect &rect, const Machine &shown);

    QPointer<BridgeFleet> m_fleet;
    QAbstractItemView *m_view;
};
