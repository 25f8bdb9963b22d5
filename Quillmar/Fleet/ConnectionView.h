#pragma once

#include "BridgeClient/Remote.h"
#include "Fleet/MachineScreens.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <optional>

class Card;
class MessageLine;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QTimer;
class Toggle;

// The settings screen of one paired machine: how to reach its bridge, pairing, its name and
// idle-close rule, and the way to its diagnostics.
class ConnectionView : public QWidget
{
    Q_OBJECT

public:
    ConnectionView(Remote *remote, OpenWindow openWindow, QWidget *parent = nullptr);
    ~ConnectionView() override;

    Remote *remote() const { return m_remote; }
    bool isConnecting() const { return m_connecting; }
    const QString &pairingInput() const { return m_pairingInput; }

    // The code typed so far, as if the user had typed `text`; the digit filter runs on it.
    void typePairingCode(const QString &text);
    void pair();
    void connectBridge();
    void disconnectBridge();
    void generatePairingCode();
    void saveBridgeSettings();
    void sharePairingDetails();

    // What the screen decides, as functions the tests can call.
    // Keeps the first six ASCII digits of the text, in order.
    static QString filterPairingDigits(const QString &text);
    static bool canPair(const QString &pairingInput, bool connecting);
    static QString connectTitle(bool connecting, bool working, bool connected);
    static bool canConnect(bool connecting, bool working, bool connected);
    static bool showsPairingCard(const QString &code, const QDateTime &expires);
    struct PairingCardLines
    {
        QString code;
        std::optional<QString> countdown;
        bool operator==(const PairingCardLines &) const = default;
    };
    static PairingCardLines pairingCardLines(const QString &code, const QDateTime &expires, const QDateTime &now);
    static QString sharedPairingText(const QString &endpoint, const QString &token);
    // "Client build <this build> · Bridge build <the bridge's build>".
    static QString diagnosticsCaption(const QString &clientBuild, const QString &bridgeBuild);
    // This program's build number, or an em dash when the build has none.
    static QString clientBuild();

    // The parts of the screen the tests look at.
    QLineEdit *endpointField() const { return m_endpointField; }
    QLineEdit *pairingField() const { return m_pairingField; }
    QPushButton *pairButton() const { return m_pairButton; }
    QPushButton *connectButton() const { return m_connectButton; }
    QPushButton *disconnectButton() const { return m_disconnectButton; }
    QPushButton *saveButton() const { return m_saveButton; }
    QWidget *directControls() const { return m_directControls; }
    QLabel *relayCaption() const { return m_relayCaption; }
    Card *pairingCard() const { return m_pairingCard; }
    QLabel *pairingCodeLine() const { return m_codeLine; }
    QLabel *pairingCountdownLine() const { return m_countdownLine; }
    QMessageBox *errorAlert() const;

Q_SIGNALS:
    // A screen reached from this one, to be shown in its place with a way back.
    void openScreen(QWidget *screen, const QString &title);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    QWidget *buildDirectSection();
    QWidget *buildPairingCard();
    void refresh();
    void refreshPairingCard();
    void presentErrorIfAny();
    void setConnecting(bool connecting);
    void openMachineScreen(const QString &name, const QString &title);

    QPointer<Remote> m_remote;
    OpenWindow m_openWindow;
    bool m_connecting = false;
    QString m_pairingInput;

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
    QTimer *m_cardTimer = nullptr;
    MessageLine *m_shareMessage = nullptr;
    QLineEdit *m_nameField = nullptr;
    Toggle *m_idleToggle = nullptr;
    QPushButton *m_saveButton = nullptr;
    QLabel *m_diagnostics = nullptr;
    QPointer<QMessageBox> m_alert;
    // The code and expiry the card counts down for; a new code restarts the countdown.
    QString m_cardCode;
    QDateTime m_cardExpires;
};
