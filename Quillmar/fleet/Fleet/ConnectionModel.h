#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class Clock;
class QTimer;
class Remote;

// The state, rules and operations of one machine's connection screen: the code typed so far, whether a
// pairing or connect task started here runs, which controls can be used, the pairing-code card with its
// countdown, and the pairing, connect, generate and save tasks.
class ConnectionModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool connecting READ isConnecting NOTIFY connectingChanged)
    Q_PROPERTY(QString pairingInput READ pairingInput NOTIFY pairingInputChanged)

public:
    static constexpr int pairingCodeLength = 6;

    // The clock times the pairing-code card; tests give one they move themselves.
    explicit ConnectionModel(Remote *remote, QObject *parent = nullptr);
    ConnectionModel(Remote *remote, Clock &clock, QObject *parent = nullptr);
    ~ConnectionModel() override;

    Remote *remote() const;
    bool isConnecting() const { return m_connecting; }
    const QString &pairingInput() const { return m_pairingInput; }

    // The code as if the user had typed `text`; the digit filter runs on it.
    void typePairingCode(const QString &text);
    void pair();
    void connectBridge();
    void disconnectBridge();
    void generatePairingCode();
    void saveBridgeSettings();
    // The pairing details to share: the client's address and token as they are now.
    QString pairingDetails() const;

    // What the screen shows now.
    bool canPair() const { return canPair(m_pairingInput, m_connecting); }
    QString connectTitle() const;
    bool canConnect() const;
    bool showsDisconnect() const;
    bool canSaveSettings() const;
    // A relay address: the direct controls give way to a caption.
    bool usesRelay() const;
    // Why the machine is offline, as its client last said while it retries; empty otherwise.
    QString offlineReason() const;
    QString relayCaption() const;
    // This computer's own bridge: the screen offers installing it and says where it is started.
    bool isThisComputer() const;
    QString diagnostics() const;
    bool showsPairingCard() const;
    struct PairingCardLines
    {
        QString code;
        std::optional<QString> countdown;
        bool operator==(const PairingCardLines &) const = default;
    };
    // The card's lines at this moment of the clock.
    PairingCardLines pairingCard() const;
    // Whether the card's countdown ticks.
    bool countsDown() const;
    // Whether the card is on screen (its view says so): a card nobody sees does not tick.
    void setCardWatched(bool watched);

    // The rules, as functions of what they depend on.
    // Keeps the first six ASCII digits of the text, in order.
    static QString filterPairingDigits(const QString &text);
    static bool canPair(const QString &pairingInput, bool connecting);
    static QString connectTitle(bool connecting, bool working, bool connected);
    static bool canConnect(bool connecting, bool working, bool connected);
    static bool showsPairingCard(const QString &code, const QDateTime &expires);
    // "Used" without a countdown once the bridge reported the code redeemed; "Expired" after its time.
    static PairingCardLines pairingCardLines(const QString &code, const QDateTime &expires, const QDateTime &now,
                                             bool used = false);
    static QString sharedPairingText(const QString &endpoint, const QString &token);
    // An address as the user reads it: a relay endpoint as "Relay · <host name>" (its id without a
    // name); any other address as it is.
    static QString shownAddress(const QString &endpoint, const QString &hostName);
    // The relay caption; it speaks of a retained token only when there is a real one to retain.
    static QString relayCaption(const QString &token);
    // A paired machine's state in the Bridges tab: "Connected", "Offline" while it holds a token, else
    // "Offline / not paired".
    static QString machineState(bool connected, const QString &token);
    // The client's connection message while it retries after a failed attempt (the failure's sentence,
    // a refusal of the duplicate-identity guard among them); empty while it is connected or connecting,
    // after the user stopped it and before it ever started.
    static QString offlineReason(Remote &remote);
    // "Client build <this build> · Bridge build <the bridge's build>".
    static QString diagnosticsCaption(const QString &clientBuild, const QString &bridgeBuild);

Q_SIGNALS:
    void connectingChanged();
    void pairingInputChanged();
    // Whether pairing, connecting, disconnecting or saving can be used, or the relay caption shows or reads.
    void controlsChanged();
    void offlineReasonChanged();
    void diagnosticsChanged();
    // The card appeared or went, took a new code, or its countdown ticked.
    void pairingCardChanged();

private:
    void setConnecting(bool connecting);
    void setPairingInput(const QString &input);
    void pairingCodeChanged();
    void updateCountdown(bool restart);

    QPointer<Remote> m_remote;
    Clock &m_clock;
    bool m_connecting = false;
    QString m_pairingInput;
    QTimer *m_countdown;
    // The code and expiry the card counts down for; a new code restarts the countdown.
    QString m_cardCode;
    QDateTime m_cardExpires;
    bool m_cardWatched = true;
};
