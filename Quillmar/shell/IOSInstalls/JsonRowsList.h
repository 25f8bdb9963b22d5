#pragma once

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <functional>

class QAbstractItemModel;
class QColor;
class QFont;
class QLabel;
class QProgressBar;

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

// The parts the iOS sections build their rows from, looked up again by name when a row is filled.
namespace RowParts {

// The object's text under `key`; empty when missing or not text.
QString text(const QJsonObject &object, QStringView key);
// A wrapping line; an invalid colour keeps the theme's.
QLabel *line(const QFont &font, const QColor &color, const char *name);
// A busy bar without text.
QProgressBar *spinner(const char *name);
// A busy bar and its caption, on a line named `name`.
QWidget *busyLine(const QString &text, const char *name);
// The amber "offline" mark beside a computer's name.
QWidget *offlineMark(const QString &text);
// A row's own column: the row named `name` and its vertical layout.
QVBoxLayout *column(QWidget *row, const char *name, int margin, int spacing);
// Sets the text of the row's line named `name`.
void setLine(QWidget *row, const char *name, const QString &text);

// One widget per id in `ids`' order inside `layout`: kept ids keep their widget, gone ones are deleted, new
// ones are made (`make` may decline with nullptr).
template <class View>
void followIDs(QList<QPair<QString, View *>> &views, const QStringList &ids, QVBoxLayout *layout,
               const std::function<View *(const QString &id)> &make);

} // namespace RowParts

template <class View>
void RowParts::followIDs(QList<QPair<QString, View *>> &views, const QStringList &ids, QVBoxLayout *layout,
                         const std::function<View *(const QString &id)> &make)
{
    for (int index = int(views.size()) - 1; index >= 0; --index) {
        if (!ids.contains(views.at(index).first))
            delete views.takeAt(index).second;
    }
    for (int position = 0; position < ids.size(); ++position) {
        const auto &id = ids.at(position);
        if (std::any_of(views.cbegin(), views.cend(), [&](const auto &each) { return each.first == id; }))
            continue;
        auto *view = make(id);
        if (!view)
            continue;
        const int at = std::min<int>(position, int(views.size()));
        views.insert(at, {id, view});
        layout->insertWidget(at, view);
    }
}
