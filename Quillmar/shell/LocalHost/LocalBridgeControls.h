#pragma once

#include "App/WindowID.h"

#include <QPointer>
#include <QWidget>

class LocalBridgeController;
class LocalBridgeControlsModel;
class MessageLine;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// The status line and the start, stop and restart buttons of this computer's bridge: content of the
// "bridge-controls" window and of the Bridges tab's "This computer’s bridge" section.
class LocalBridgeControls : public QWidget
{
    Q_OBJECT

public:
    explicit LocalBridgeControls(LocalBridgeController &bridge, QWidget *parent = nullptr);

    LocalBridgeControlsModel *model() const { return m_model; }
    // Opens a window by its identifier; "Install / update bridge…" opens "bridge-setup" with it.
    void setOpenWindow(OpenWindow openWindow) { m_openWindow = std::move(openWindow); }
    // Places the relay host settings below the controls.
    void setCloudHostSettings(QWidget *settings);
    // The busy confirmation while it shows.
    QMessageBox *confirmationBox() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void showConfirmation();

    LocalBridgeController &m_bridge;
    LocalBridgeControlsModel *m_model;
    OpenWindow m_openWindow;
    QLabel *m_symbol;
    QLabel *m_status;
    QPushButton *m_start;
    QPushButton *m_stop;
    QPushButton *m_restart;
    QProgressBar *m_progress;
    MessageLine *m_error;
    QLabel *m_agentNote;
    QWidget *m_cloudHostSlot;
    QPointer<QMessageBox> m_confirmationBox;
};
