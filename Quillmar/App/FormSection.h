#pragma once

#include <QWidget>

class Card;
class QLabel;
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
    int rowCount() const { return m_rows; }

private:
    QLabel *m_title;
    Card *m_card;
    QLabel *m_footer;
    int m_rows = 0;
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
