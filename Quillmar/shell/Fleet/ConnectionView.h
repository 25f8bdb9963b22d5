#pragma once

#include "App/ScreenRegistry.h"

#include <QPointer>
#include <QWidget>

class Card;
class ConnectionModel;
class ErrorSource;
class MessageLine;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class Remote;
class Toggle;

// The settings screen of one paired machine: how to reach its bridge, pairing, its name and
// idle-close rule, and the way to its diagnostics. It shows a ConnectionModel and calls it; the fields
// bound to the client's own values edit the client directly.
class ConnectionView : public QWidget
{
    Q_OBJECT

public:
    ConnectionView(Remote *remote, OpenWindow openWindow, QWidget *parent = nullptr);
    // With the model it shows (tests give one with a clock of their own).
    ConnectionView(ConnectionModel *model, OpenWindow openWindow, QWidget *parent = nullptr);
    ~ConnectionView() override;

    ConnectionModel *model() const { return m_model; }
    Remote *remote() const;

    // The parts of the screen the tests look at.
    QLineEdit *endpointField() const { return m_endpointField; }
    QLineEdit *pairingField() const { return m_pairingField; }
    QPushButton *pairButton() const { return m_pairButton; }
    QPushButton *connectButton() const { return m_connectButton; }
    QPushButton *disconnectButton() const { return m_disconnectButton; }
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *generateButton() const { return m_generateButton; }
    QPushButton *shareButton() const { return m_shareButton; }
    // Only on this computer's own bridge.
    QPushButton *installButton() const { return m_installButton; }
    MessageLine *shareMessage() const { return m_shareMessage; }
    // Why the machine is offline; hidden while there is nothing to say.
    MessageLine *offlineReasonLine() const { return m_offlineReason; }
    QWidget *directControls() const { return m_directControls; }
    QLabel *relayCaption() const { return m_relayCaption; }
    Card *pairingCard() const { return m_pairingCard; }
    QLabel *pairingCodeLine() const { return m_codeLine; }
    QLabel *pairingCountdownLine() const { return m_countdownLine; }
    QMessageBox *errorAlert() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

Q_SIGNALS:
    // A screen reached from this one, to be shown in its place with a way back.
    void openScreen(QWidget *screen, const QString &title);

private:
    void build();
    QWidget *buildDirectSection();
    QWidget *buildPairingCard();
    void bindClient();
    void refreshClientFields();
    void refreshControls();
    void refreshPairingCard();
    void sharePairingDetails();
    // A screen of this machine's client.
    QWidget *machineScreen(Screen screen) const;
    void openMachineScreen(Screen screen, const QString &title);

    ConnectionModel *m_model;
    QPointer<Remote> m_remote;
    OpenWindow m_openWindow;

    QLineEdit *m_endpointField = nullptr;
    QLineEdit *m_pairingField = nullptr;
    QPushButton *m_pairButton = nullptr;
    QLineEdit *m_tokenField = nullptr;
    QPushButton *m_connectButton = nullptr;
    QPushButton *m_disconnectButton = nullptr;
    QWidget *m_directControls = nullptr;
    QLabel *m_relayCaption = nullptr;
    Card *m_pairingCard = nullptr;
    QLabel *m_codeLine = nullptr;
    QLabel *m_countdownLine = nullptr;
    MessageLine *m_shareMessage = nullptr;
    MessageLine *m_offlineReason = nullptr;
    QLineEdit *m_nameField = nullptr;
    Toggle *m_idleToggle = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_generateButton = nullptr;
    QPushButton *m_shareButton = nullptr;
    QPushButton *m_installButton = nullptr;
    QLabel *m_diagnostics = nullptr;
    ErrorSource *m_errors = nullptr;
};
