#pragma once

#include "Core/Clock.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

class LocalBridgeController;

// The end of one installer script run: its exit status (-1 when it could not run or was killed) and
// its standard output and error together.
struct InstallerRun
{
    int status = -1;
    QString output;
};

enum class LocalPairingOutcome
{
    Connected,
    FleetFull
};

// A paired-machine profile as the choice of the local bridge's profile sees it.
struct LocalProfileCandidate
{
    QString endpoint; // the profile client's current endpoint
    QString token;    // empty: not paired
};

struct LocalProfileChoice
{
    enum class Kind
    {
        Existing,
        AddNew,
        FleetFull
    };
    Kind kind = Kind::Existing;
    int index = -1; // the profile chosen, for Existing

    bool operator==(const LocalProfileChoice &) const = default;
};

// Which profile this computer's bridge is paired into: the first whose endpoint is the bridge's or
// the default local endpoint; else the first profile while it is unpaired; else a new profile, unless
// five machines are already paired.
LocalProfileChoice chooseLocalBridgeProfile(const QList<LocalProfileCandidate> &profiles, const QString &endpoint,
                                            const QString &defaultEndpoint);

// Installs or updates this computer's bridge from the application's resources, starts it and pairs a
// profile with it. Each set-up view owns one; everything it has to say ends up in `message`.
class BridgeInstaller : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(Outcome outcome READ outcome NOTIFY outcomeChanged)
    Q_PROPERTY(QString agentNote READ agentNote NOTIFY agentNoteChanged)

public:
    // How the last run ended: the bridge installed and running (and paired where a fleet is wired in),
    // or a failure that `message` explains. None before the first run and while one runs.
    enum class Outcome
    {
        None,
        Installed,
        Failed
    };
    Q_ENUM(Outcome)

    static constexpr int outputTailLength = 5000;
    static constexpr auto portableScript = "install-portable-bridge";
    static constexpr auto developerScript = "install-developer-bridge";

    // How long a freshly installed bridge's agent may take to start before the installation reports
    // it, and how often the connection is tried meanwhile.
    static constexpr std::chrono::milliseconds agentStartBound{120'000};
    static constexpr std::chrono::milliseconds agentRetryInterval{1'000};

    // Points a profile at the local bridge (chooseLocalBridgeProfile), gives its client the token and
    // waits for its first connection attempt; throws that attempt's failure (AgentStarting while the
    // bridge's agent is still on its way up). Calling it again tries once more. The fleet provides it.
    using PairLocalProfile = std::function<QCoro::Task<LocalPairingOutcome>(QString endpoint, QString token)>;
    // Asks for a user-initiated start of the local bridge; throws its failure.
    using StartLocalBridge = std::function<QCoro::Task<void>()>;

    explicit BridgeInstaller(QObject *parent = nullptr);

    bool working() const { return m_working; }
    const QString &message() const { return m_message; }
    Outcome outcome() const { return m_outcome; }
    // The agent that answers this computer's bridge, as its controller last read it (BridgeAgent::note);
    // empty until an installation has finished.
    const QString &agentNote() const { return m_agentNote; }

    // The folder holding the installer scripts and "Bridge"; defaultResourceFolder() at first.
    void setResourceFolder(const QString &folder) { m_resourceFolder = folder; }
    const QString &resourceFolder() const { return m_resourceFolder; }
    // The controller whose host folder, port and start this installer uses; the shared one when unset.
    void setController(LocalBridgeController *controller);
    LocalBridgeController &controller() const;
    void setDeveloperFolders(const QStringList &folders) { m_developerFolders = folders; }
    void setStartLocalBridge(StartLocalBridge start) { m_startLocalBridge = std::move(start); }
    void setPairLocalProfile(PairLocalProfile pair) { m_pairLocalProfile = std::move(pair); }
    // The clock of the wait for a starting agent; the system's when unset.
    void setClock(Clock *clock) { m_clock = clock; }
    void setAgentWait(std::chrono::milliseconds bound, std::chrono::milliseconds interval)
    {
        m_agentStartBound = bound;
        m_agentRetryInterval = interval;
    }

    // Runs the whole installation; never fails: every outcome lands in `message`. Does nothing while a
    // run of this installer is under way.
    QCoro::Task<void> install();
    // Runs "/bin/sh <script> <bridge folder>" and waits for it to exit. A child that the script leaves
    // behind holding the output cannot hold up the result.
    static QCoro::Task<InstallerRun> runInstaller(QString script, QString bridgeFolder,
                                                  QProcessEnvironment environment);
    // Pairs the freshly started bridge into the fleet; the last step of install().
    QCoro::Task<void> adoptLocalBridge();

    // The script and its target follow one rule: the developer variant exactly when the bridge's host
    // folder is one of the developer source folders (holding "Bridge/server.py"); the portable script
    // otherwise, which then never writes into a developer's sources.
    static bool usesDeveloperScript(const QString &home, const QStringList &developerFolders);
    // The installed application's "share/quillmar/resources", else the source tree's "resources".
    static QString defaultResourceFolder();
    // The last 5000 user-perceived characters.
    static QString outputTail(const QString &output);
    // The "endpoint" of "local-bridge.json" when the file is a JSON object of texts and the endpoint a
    // loopback HTTP address; nothing otherwise.
    static std::optional<QString> readLocalEndpoint(const QString &path);

Q_SIGNALS:
    void workingChanged();
    void messageChanged();
    void outcomeChanged();
    void agentNoteChanged();

private:
    void setWorking(bool value);
    void setMessage(const QString &value);
    void setOutcome(Outcome value);
    void setAgentNote(const QString &value);
    // Ends a run: the message, or the message with one closing line, and how the run went.
    void end(const QString &message, Outcome outcome);
    void finish(const QString &closingLine, Outcome outcome);
    QStringList developerFolders() const;
    // Pairs again, on the clock, while the bridge's agent is starting; the pairing's outcome, or the
    // failure that ends the wait (the agent's own, or not starting within the bound).
    QCoro::Task<LocalPairingOutcome> waitForAgent(QString endpoint, QString token, QString agentName);
    // Follows the controller's note on the agent from now on.
    QCoro::Task<void> followAgentNote();

    bool m_working = false;
    QString m_message;
    Outcome m_outcome = Outcome::None;
    QString m_resourceFolder;
    QPointer<LocalBridgeController> m_controller;
    std::optional<QStringList> m_developerFolders;
    StartLocalBridge m_startLocalBridge;
    PairLocalProfile m_pairLocalProfile;
    QPointer<Clock> m_clock;
    std::chrono::milliseconds m_agentStartBound = agentStartBound;
    std::chrono::milliseconds m_agentRetryInterval = agentRetryInterval;
    QString m_agentNote;
    QMetaObject::Connection m_agentNoteConnection;
};
