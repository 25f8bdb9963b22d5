#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class QAbstractItemModel;
class QModelIndex;
class QVBoxLayout;
class QWidget;

// One widget per row of a list model, kept in a column in the model's order: a row inserted, removed,
// moved or changed touches its own widget only, so a field being typed into keeps its text and focus.
class RowWidgets : public QObject
{
    Q_OBJECT

public:
    using Make = std::function<QWidget *(const QModelIndex &index)>;
    using Show = std::function<void(QWidget *widget, const QModelIndex &index)>;

    // `keyRole` names a row across moves and reorderings.
    RowWidgets(QAbstractItemModel *model, QVBoxLayout *column, int keyRole, Make make, Show show, QObject *parent);

    int count() const { return int(m_widgets.size()); }
    QWidget *widget(int row) const { return m_widgets.value(row); }
    const QList<QWidget *> &widgets() const { return m_widgets; }

private:
    void insert(int first, int last);
    void remove(int first, int last);
    void change(int first, int last);
    // After a move or a new order: the widgets of the same keys, in the model's order.
    void reorder();

    QAbstractItemModel *m_model;
    QVBoxLayout *m_column;
    int m_keyRole;
    Make m_make;
    Show m_show;
    QList<QWidget *> m_widgets;
};
