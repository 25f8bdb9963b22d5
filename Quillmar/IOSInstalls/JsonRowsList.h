#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QAbstractItemModel;
class QVBoxLayout;

// A column of row widgets that follows an item model of JSON objects: inserted and removed rows add and
// drop their widgets, changed rows are filled again, and no kept row is made anew.
class JsonRowsList : public QWidget
{
    Q_OBJECT

public:
    using Make = std::function<QWidget *()>;
    using Fill = std::function<void(QWidget *row, const QJsonObject &object)>;

    JsonRowsList(QAbstractItemModel *model, Make make, Fill fill, QWidget *parent = nullptr);

    const QList<QWidget *> &rows() const { return m_rows; }
    // Fills every row again (a rule that reads the time or the connection changed).
    void refill();

private:
    QJsonObject objectAt(int row) const;
    void insert(int first, int last);
    void rebuild();

    QPointer<QAbstractItemModel> m_model;
    Make m_make;
    Fill m_fill;
    QVBoxLayout *m_column;
    QList<QWidget *> m_rows;
};
