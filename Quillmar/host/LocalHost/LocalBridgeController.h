#pragma once

#include "Core/Async.h"
#include "Core/Observable.h"
#include "Core/QuillmarError.h"
#include "LocalHost/BridgeProcess.h"
#include "LocalHost/HostFolder.h"
#include "Platform/LoopbackOwnership.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

class BridgeSession;
class Clock;
class QProcessEnvironment;
class UserDefaults;

// Stopping now would interrupt work: the bridge has a running turn or a pending request.
class LocalBridgeBusy : public QuillmarError
{
public:
    LocalBridgeBusy();
};

// Every other failure of the local bridge control: domain "Quillmar Bridge", code 1.
QuillmarError bridgeControlError(const QString &text);

// A local request that got no reply: the connection failed, broke or timed out.
class LocalBridgeTransportError : public QuillmarError
{
public:
    LocalBridgeTransportError(QNetworkReply::NetworkError networkError, const QString &message);
    QNetworkReply::NetworkError networkError() const { return m_networkError; }
    // Refused, lost or no network: nothing listens on the bridge port.
    bool meansNoBridge() const;

private:
    QNetworkReply::NetworkError m_networkError;
};

struct LocalBridgeRequest
{
    QByteArray method; // "GET" or "POST"
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds timeout{0};
};

struct LocalBridgeResponse
{
    bool isHttp = true;
    int status = 0;
    QByteArray body;
};

// The single controller of this computer's bridge process. It watches the bridge on its loopback port
// every 5 seconds, publishes its status and runs the start, stop and restart actions. Main thread only.
class LocalBridgeController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(bool stopping READ stopping NOTIFY stoppingChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(QString bridgeID READ bridgeID NOTIFY bridgeIDChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool stoppedUnexpectedly READ stoppedUnexpectedly NOTIFY stoppedUnexpectedlyChanged)
    Q_PROPERTY(QString agentNote READ agentNote NOTIFY agentNoteChanged)

public:
    static constexpr quint16 defaultPort = 19876;
    static constexpr auto manuallyStoppedKey = "local-bridge-manually-stopped";

    // Sends one request; throws LocalBridgeTransportError when no reply came.
    using Transport = std::function<QCoro::Task<LocalBridgeResponse>(LocalBridgeRequest)>;
    using Launcher = std::function<void()>;
    using ProcessProbe = std::function<bool(const BridgeProcess &)>;
    using PortOwnerProbe = std::function<LoopbackOwnership(quint16)>;

    struct Options
    {
        UserDefaults *preferences = nullptr; // the standard store when absent
        Transport transport;                 // HTTP on a manager of the controller's own when absent
        Launcher launcher;                   // launchBridgeProcess when absent
        bool monitoring = true;              // runs the 5-second status loop
        ProcessProbe processAlive;           // isBridgeProcessAlive when absent
        PortOwnerProbe portOwner;            // loopbackOwnership when absent
        quint16 port = defaultPort;
        std::optional<HostLayout> layout;            // this process's layout when absent
        std::chrono::milliseconds pollInterval{250}; // between the attempts of the stop and start waits
        Clock *clock = nullptr;                      // times the starts after an unexpected stop; the system's
        // The pause before each start after an unexpected stop, in seconds (the connection's back-off
        // when absent), and how many starts are tried before the user is left to press Start.
        std::function<double(int attempt)> restartDelay;
        int restartAttempts = 5;
    };

    static LocalBridgeController &shared();

    explicit LocalBridgeController(Options options, QObject *parent = nullptr);
    ~LocalBridgeController() override;

    bool running() const { return m_running; }
    bool working() const { return m_working; }
    bool stopping() const { return m_stopping; }
    const QString &message() const { return m_message; }
    const QString &version() const { return m_version; }
    const QString &bridgeID() const { return m_bridgeID; }
    const QString &error() const { return m_error; }
    // The bridge that was running has gone without being stopped: it crashed or was ended.
    bool stoppedUnexpectedly() const { return m_stoppedUnexpectedly; }
    // The agent that answers, as "/health" names it (BridgeAgent::note); empty while nothing answers.
    const QString &agentNote() const { return m_agentNote; }
    std::optional<BridgeProcess> stoppingProcess() const { return m_stoppingProcess; }

    quint16 port() const { return m_port; }
    QString endpoint() const;
    const HostLayout &layout() const { return m_layout; }
    UserDefaults &preferences() const;
    bool manuallyStopped() const;

    // One status refresh; does nothing while an action runs.
    QCoro::Task<void> refreshStatus();
    // One request to the bridge with the pairing token; the reply's JSON object.
    QCoro::Task<QJsonObject> request(QString path, std::optional<QJsonObject> body = std::nullopt);
    // The "/health" reply, or nothing when no bridge listens.
    QCoro::Task<std::optional<QJsonObject>> health();

    // Waits, for as long as a start may take, until the bridge says its agent is online: a client that
    // connects before that is refused. Never fails.
    QCoro::Task<void> agentReady();

    // Performs "start", "stop" or "restart" on this computer's bridge. Returns at once while another
    // action runs, and for an automatic "start" after the user stopped the bridge. Throws
    // LocalBridgeBusy, or a QuillmarError with the user's sentence, on failure.
    QCoro::Task<void> perform(QString action, bool force, bool userInitiated);

    // Starts "<host>/.venv/bin/python <host>/Bridge/launch_bridge.py" detached from this process, so
    // that it outlives the application; returns its process id.
    static qint64 launchBridgeProcess(const HostLayout &layout, quint16 port);
    // The launched bridge's environment: this process's, with "QUILLMAR_APP_EXECUTABLE", the port, and a
    // PATH of the user's own bin folders (where a codex installed without root lives) before the
    // system's. "QUILLMAR_CODEX" passes through as it is.
    static QProcessEnvironment bridgeEnvironment(const QProcessEnvironment &base, quint16 port);
    // ~/.local/bin, ~/bin and the npm prefix's bin folder, where they exist.
    static QStringList userBinFolders(const QProcessEnvironment &environment);

Q_SIGNALS:
    void runningChanged();
    void workingChanged();
    void stoppingChanged();
    void messageChanged();
    void versionChanged();
    void bridgeIDChanged();
    void errorChanged();
    void stoppedUnexpectedlyChanged();
    void agentNoteChanged();
    // A start after an unexpected stop brought the bridge back; its clients can reconnect now.
    void restartedAutomatically();

private:
    void setRunning(bool value) { assignProperty(this, m_running, value, &LocalBridgeController::runningChanged); }
    void setWorking(bool value) { assignProperty(this, m_working, value, &LocalBridgeController::workingChanged); }
    void setStopping(bool value) { assignProperty(this, m_stopping, value, &LocalBridgeController::stoppingChanged); }
    void setMessage(const QString &value)
    {
        assignProperty(this, m_message, value, &LocalBridgeController::messageChanged);
    }
    void setVersion(const QString &value)
    {
        assignProperty(this, m_version, value, &LocalBridgeController::versionChanged);
    }
    void setBridgeID(const QString &value)
    {
        assignProperty(this, m_bridgeID, value, &LocalBridgeController::bridgeIDChanged);
    }
    void setError(const QString &value) { assignProperty(this, m_error, value, &LocalBridgeController::errorChanged); }
    void setStoppedUnexpectedly(bool value)
    {
        assignProperty(this, m_stoppedUnexpectedly, value, &LocalBridgeController::stoppedUnexpectedlyChanged);
    }
    void setAgentNote(const QString &value)
    {
        assignProperty(this, m_agentNote, value, &LocalBridgeController::agentNoteChanged);
    }
    // What "/health" says of the bridge: its build, identity and agent.
    void applyHealth(const QJsonObject &reply);
    QString stoppedMessage() const;
    void setManuallyStopped(bool value);
    // A stop the user asked for: it stays stopped until they start it again.
    void markStoppedByUser();
    // A start that the bridge's "/health" reply confirmed.
    void markRunning(const QJsonObject &health);
    QString runningMessage() const;

    QCoro::Task<LocalBridgeResponse> sendOverNetwork(LocalBridgeRequest request);
    QCoro::Task<void> statusLoop();
    QCoro::Task<void> shutDown(QString action, bool force, QJsonObject health);
    QCoro::Task<void> startUp();
    // Starts the bridge again after an unexpected stop, with growing pauses, while the rules allow an
    // automatic start (no stop by the user).
    QCoro::Task<void> restartAfterUnexpectedStop();

    bool m_running = false;
    bool m_working = false;
    bool m_stopping = false;
    std::optional<BridgeProcess> m_stoppingProcess;
    QString m_message;
    QString m_version;
    QString m_bridgeID;
    QString m_error;
    bool m_stoppedUnexpectedly = false;
    bool m_restarting = false;
    QString m_agentNote;
    quint64 m_revision = 0;
    QString m_cachedToken;

    UserDefaults *m_preferences; // the standard store when none was given
    Transport m_transport;
    Launcher m_launcher;
    ProcessProbe m_processAlive;
    PortOwnerProbe m_portOwner;
    quint16 m_port;
    HostLayout m_layout;
    std::chrono::milliseconds m_pollInterval;
    Clock &m_clock;
    std::function<double(int attempt)> m_restartDelay;
    int m_restartAttempts;
    BridgeSession *m_network = nullptr;
    // Cancelled when the controller goes away, so that its loop and waits end with it.
    CancellationToken m_lifetime;
};

// The bridge host folder ("<data folder>/Quillmar/Host" unless a developer folder takes precedence),
// the state folder and the state-file rule are declared in LocalHost/HostFolder.h.
