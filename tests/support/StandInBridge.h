#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// The real stand-in bridge (resources/Bridge) as a child process on a free loopback port, with its own
// temporary state folder and the simulated agent, for end-to-end tests; or, with startWithRealAgent, the
// real `codex app-server` behind it, whose model is the local model server (tests/support/model_server.py).
class StandInBridge
{
public:
    StandInBridge();
    ~StandInBridge();

    static bool isAvailable();
    static QString launcherPath();
    // The codex that scripts/setup installs (or QUILLMAR_CODEX); empty, with the reason in whyMissing,
    // when it is not there.
    static QString realAgentProgram(QString *whyMissing);

    // Starts the bridge and waits until it listens; port 0 takes a free one. extraArguments go to
    // the launcher as they are (e.g. {"--build", "55"}). Returns false when it did not come up.
    bool start(quint16 port = 0, const QStringList &extraArguments = {});
    // Starts the local model server, then the bridge with the given codex in front of it, and waits
    // until the bridge listens. The model streams "Model server here. You said: <prompt>".
    bool startWithRealAgent(const QString &codex, quint16 port = 0);
    // Starts it again on the same port and state folder (the same bridge identity).
    bool restart();
    // Ends the process and waits for it.
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    quint16 port() const { return m_port; }
    QString endpoint() const;
    QString stateFolder() const { return m_state.path(); }
    // The local pairing token from the state folder.
    QString token() const;
    QString output() const { return m_output; }

private:
    QTemporaryDir m_state;
    QProcess m_process;
    QProcess m_model;
    quint16 m_port = 0;
    QString m_agent = QStringLiteral("simulated");
    QStringList m_extraArguments;
    QString m_output;
};
