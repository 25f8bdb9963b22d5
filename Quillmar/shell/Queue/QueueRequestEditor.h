#pragma once

#include "Kit/Sheet.h"
#include "Queue/QueueModel.h"

#include <QPointer>

class BridgeFleet;
class MessageLine;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QueueEditorModel;

// The sheet "Edit queued request": the paused request's draft in a text field that keeps every
// keystroke on this device, a saved edit's text locked until the bridge confirms it, and the buttons
// that end the edit.
class QueueRequestEditor : public Sheet
{
    Q_OBJECT

public:
    QueueRequestEditor(BridgeFleet *fleet, const QString &host, const QString &requestID, QWidget *over);

    const QueueEditTarget &target() const { return m_target; }
    QueueEditorModel *model() const { return m_model; }
    QPlainTextEdit *textField() const { return m_field; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }

    QSize sizeHint() const override;
    // A running save ends in the sheet: it cannot be closed meanwhile.
    void reject() override;

private:
    void showRequest();
    void showSaving();

    QueueEditTarget m_target;
    QueueEditorModel *m_model;
    QStackedWidget *m_pages;
    QLabel *m_title;
    QLabel *m_lockedNote;
    QPlainTextEdit *m_locked;
    QPlainTextEdit *m_field;
    MessageLine *m_error;
    QWidget *m_progress;
    QPushButton *m_cancel;
    QPushButton *m_save;
};
