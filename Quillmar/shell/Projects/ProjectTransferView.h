#pragma once

#include "Kit/Sheet.h"

#include <memory>

class BridgeFleet;
class Clock;
class ProjectTransfer;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;
struct HostedProject;

// The sheet "Transfer project": source, destination form, the reviewed plan and the outcome of one
// project's move to another computer. Closing it leaves a running step to finish on its own.
class ProjectTransferView : public Sheet
{
    Q_OBJECT

public:
    ProjectTransferView(BridgeFleet &fleet, const HostedProject &source, QWidget *over);
    ProjectTransferView(std::shared_ptr<ProjectTransfer> transfer, QWidget *over);
    ~ProjectTransferView() override;

    ProjectTransfer &transfer() const { return *m_transfer; }
    QComboBox *destinationPicker() const { return m_destination; }
    QComboBox *groupPicker() const { return m_group; }
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *targetField() const { return m_target; }
    QPushButton *previewButton() const { return m_preview; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *closeButton() const { return m_close; }
    QPushButton *retryButton() const { return m_retry; }
    QWidget *reviewSection() const { return m_review; }
    QLabel *messageLabel() const { return m_message; }
    QLabel *planMessage() const { return m_planMessage; }
    QLabel *entriesLabel() const { return m_entries; }
    QToolButton *excludedDisclosure() const { return m_excludedToggle; }
    QLabel *excludedList() const { return m_excluded; }

    QSize sizeHint() const override;

private:
    void build();
    void refresh();
    void refreshChoices();

    std::shared_ptr<ProjectTransfer> m_transfer;
    QComboBox *m_destination = nullptr;
    QComboBox *m_group = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_target = nullptr;
    QWidget *m_destinationSection = nullptr;
    QWidget *m_review = nullptr;
    QLabel *m_planMessage = nullptr;
    QLabel *m_entries = nullptr;
    QToolButton *m_excludedToggle = nullptr;
    QLabel *m_excluded = nullptr;
    QPushButton *m_start = nullptr;
    QWidget *m_progress = nullptr;
    QLabel *m_progressLabel = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_retry = nullptr;
    QPushButton *m_preview = nullptr;
    QPushButton *m_close = nullptr;
};
