#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// The real stand-in bridge (resources/Bridge) as a child process on a free loopback port, with its own
// temporary state folder and the simulated agent, for end-to-end tests.
class StandInBridge
{
public:
    StandInBridge();
    ~StandInBridge();

    static bool isAvailable();
    static QString launcherPath();

    // Starts the bridge and waits until it listens; port 0 takes a free one. extraArguments go to
    // the launcher as they are (e.g. {"--build", "55"}). Returns false when it did not come up.
    bool start(quint16 port = 0, const QStringList &extraArguments = {});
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
    quint16 m_port = 0;
    QStringList m_extraArguments;
    QString m_output;
};
