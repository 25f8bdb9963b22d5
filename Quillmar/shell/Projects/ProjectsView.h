#pragma once

#include <QPointer>
#include <QWidget>

class BridgeFleet;
class MessageLine;
class NavigationStack;
class ProjectThreadsView;
class ProjectsModel;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QToolButton;
class RowWidgets;
struct HostedProject;

// The Projects tab: the form that creates a project with its first chat, and every machine's projects
// in two sections ("Codex projects", "Project folders"). A project opens its thread screen; an opened
// project link shows its project here.
class ProjectsView : public QWidget
{
    Q_OBJECT

public:
    explicit ProjectsView(BridgeFleet &fleet, QWidget *parent = nullptr);

    ProjectsModel &model() const { return *m_model; }
    NavigationStack *stack() const { return m_stack; }
    QComboBox *machinePicker() const { return m_machine; }
    QComboBox *groupPicker() const { return m_group; }
    QLineEdit *nameField() const { return m_name; }
    QPushButton *createButton() const { return m_create; }
    QToolButton *refreshButton() const { return m_refresh; }
    RowWidgets *desktopRows() const { return m_desktopRows; }
    RowWidgets *folderRows() const { return m_folderRows; }

    // Pushes the project's thread screen.
    ProjectThreadsView *openProject(const HostedProject &project);
    // The project's context menu, at a global position.
    void showProjectMenu(const HostedProject &project, const QPoint &globalPosition);
    void openTransferSheet(const HostedProject &project);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildRoot();
    RowWidgets *buildSection(QSortFilterProxyModel *rows, QWidget *column);
    void refreshForm();
    void showRequestedProject();
    void pushNewChat(const QString &host);

    ProjectsModel *m_model;
    NavigationStack *m_stack = nullptr;
    QComboBox *m_machine = nullptr;
    QComboBox *m_group = nullptr;
    QLineEdit *m_name = nullptr;
    QPushButton *m_create = nullptr;
    MessageLine *m_failure = nullptr;
    QToolButton *m_refresh = nullptr;
    RowWidgets *m_desktopRows = nullptr;
    RowWidgets *m_folderRows = nullptr;
};
