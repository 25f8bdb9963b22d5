#pragma once

#include <QList>
#include <QWidget>

class Card;
class QFrame;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

// One group of a settings form: a small title above a card of rows, and a caption below it.
class FormSection : public QWidget
{
    Q_OBJECT

public:
    explicit FormSection(const QString &title = {}, QWidget *parent = nullptr);

    QString title() const;
    void setTitle(const QString &title);
    QString footer() const;
    void setFooter(const QString &footer);

    // Rows are separated by a thin line.
    void addRow(QWidget *row);
    // A row with a label on the leading edge and the field on the trailing edge.
    void addRow(const QString &label, QWidget *field);
    int rowCount() const { return int(m_rows.size()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A row that is hidden takes its space and its line with it; a line shows only between shown rows.
    void updateRows();

    struct Row
    {
        QFrame *line;
        QWidget *holder;
        QWidget *row;
    };

    QLabel *m_title;
    Card *m_card;
    QLabel *m_footer;
    QList<Row> m_rows;
};

// A grouped form: sections stacked top to bottom in a scroll area.
class Form : public QWidget
{
    Q_OBJECT

public:
    explicit Form(QWidget *parent = nullptr);

    FormSection *addSection(const QString &title = {});
    void addSection(FormSection *section);
    void addWidget(QWidget *widget);

private:
    QVBoxLayout *m_column;
};

// A screen laid out as a bar of controls above a form.
struct FormScreen
{
    QHBoxLayout *bar;
    Form *form;
};
FormScreen buildFormScreen(QWidget *screen);

// The arrow that reloads a screen, with `text` beside it, or as its tool tip alone when `iconOnly`.
QToolButton *makeRefreshButton(QWidget *parent, const QString &text = QStringLiteral("Refresh"), bool iconOnly = false);
