#pragma once

#include <QDialog>

class QPlainTextEdit;

// Asks what went wrong, in plain text; "Send report" accepts.
class BugReportDialog : public QDialog
{
    Q_OBJECT

public:
    explicit BugReportDialog(QWidget *parent = nullptr);

    QString text() const;
    QPlainTextEdit *editor() const { return m_editor; }

private:
    QPlainTextEdit *m_editor;
};
