#pragma once

#include <QWidget>

class BridgeInstaller;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The panel that installs or updates this computer's bridge: content of the "bridge-setup" window and
// of the main window's first-run sheet. It owns its installer; an installation under way when the
// panel closes still finishes.
class BridgeSetupView : public QWidget
{
    Q_OBJECT

public:
    explicit BridgeSetupView(QWidget *parent = nullptr);
    ~BridgeSetupView() override;

    // The fleet wires its pairing into it.
    BridgeInstaller *installer() const { return m_installer; }

private:
    void refresh();

    BridgeInstaller *m_installer;
    QPushButton *m_button;
    QProgressBar *m_progress;
    QLabel *m_installed;
    QLabel *m_agentNote;
    QPlainTextEdit *m_message;
};
