#pragma once

#include "BridgeClient/Project.h"
#include "Chats/Chat.h"
#include "Kit/Sheet.h"

#include <optional>

class MessageLine;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class BridgeClient;
class WorkspacePickerModel;

// The sheet "Chat workspace" (a chat's working folder) or "New chat workspace" (a project's new chat):
// the bridge's project folders to choose from, and the button that moves the chat or creates one.
class WorkspacePicker : public Sheet
{
    Q_OBJECT

public:
    // With `chat`, saving moves that chat; with `project` and no chat, saving creates a chat in it.
    WorkspacePicker(BridgeClient &client, std::optional<Chat> chat, std::optional<Project> project, QWidget *over);

    WorkspacePickerModel *model() const { return m_model; }
    QComboBox *folderPicker() const { return m_folders; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *runningNote() const { return m_runningNote; }
    MessageLine *errorLine() const { return m_error; }

    QSize sizeHint() const override;
    // A running save ends in the sheet: it cannot be closed meanwhile.
    void reject() override;

Q_SIGNALS:
    // A new chat was created; the sheet closes after it.
    void created();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showSelected();
    void showState();

    WorkspacePickerModel *m_model;
    QComboBox *m_folders;
    QLineEdit *m_path;
    QLabel *m_runningNote;
    QWidget *m_progress;
    MessageLine *m_error;
    QPushButton *m_cancel;
    QPushButton *m_save;
};
