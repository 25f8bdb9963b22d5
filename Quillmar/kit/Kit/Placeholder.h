#pragma once

#include <QWidget>

// Stands for a screen that a later part of the program provides: one sentence saying what will be
// shown in its place.
class Placeholder : public QWidget
{
    Q_OBJECT

public:
    explicit Placeholder(const QString &sentence, const QString &symbolName = {}, QWidget *parent = nullptr);

    QString sentence() const { return m_sentence; }

private:
    QString m_sentence;
};
