#include "StandInBridge.h"
#include "WaitBound.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QThread>

StandInBridge::StandInBridge() : m_state(QDir::tempPath() + QStringLiteral("/quillmar-bridge-XXXXXX"))
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += QString::fromUtf8(m_process.readAll()); });
}

StandInBridge::~StandInBridge()
{
    stop();
    if (m_model.state() != QProcess::NotRunning) {
        m_model.kill();
        m_model.waitForFinished(5000);
    }
}

namespace {
// Waiting on a child's start-up file is the one place a test fixture polls the disk.
int readyPort(QProcess &process, const QString &readyFile)
{
    // Python's start on a machine that runs the suite side by side under the sanitizers can take long.
    QDeadlineTimer deadline(TestWait::hang);
    while (!deadline.hasExpired()) {
        QFile file(readyFile);
        if (file.open(QIODevice::ReadOnly)) {
            const int port = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("port")).toInt();
            if (port > 0)
                return port;
        }
        if (process.state() == QProcess::NotRunning)
            return 0;
        process.waitForReadyRead(50);
    }
    return 0;
}
} // namespace

QString StandInBridge::realAgentProgram(QString *whyMissing)
{
    const auto explicitProgram = qEnvironmentVariable("QUILLMAR_CODEX");
    const QString program = explicitProgram.isEmpty() ? QStringLiteral(QUILLMAR_CODEX_DEFAULT) : explicitProgram;
    const QFileInfo info(program);
    if (info.isFile() && info.isExecutable())
        return program;
    // scripts/setup leaves npm's last words beside the folder when it could not install codex.
    const auto folder = program.section(QStringLiteral("/node_modules/"), 0, 0);
    QFile failure(folder + QStringLiteral(".failed"));
    const auto reason = failure.open(QIODevice::ReadOnly) ? QString::fromUtf8(failure.read(600)).simplified()
                                                          : QStringLiteral("run scripts/setup");
    *whyMissing = QStringLiteral("codex is not installed at %1 (%2)").arg(program, reason);
    return {};
}

bool StandInBridge::startWithRealAgent(const QString &codex, quint16 port)
{
    if (m_model.state() == QProcess::NotRunning) {
        const auto readyFile = m_state.path() + QStringLiteral("/model-ready.json");
        const auto codexHome = m_state.path() + QStringLiteral("/codex-home");
        m_model.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Deltas far enough apart that the answer reaches a client in several polls.
        m_model.start(QStringLiteral(QUILLMAR_PYTHON),
                      {QStringLiteral(QUILLMAR_MODEL_SERVER), QStringLiteral("--ready-file"), readyFile,
                       QStringLiteral("--delay"), QStringLiteral("0.1"), QStringLiteral("--codex-home"), codexHome});
        if (!m_model.waitForStarted(TestWait::hang) || readyPort(m_model, readyFile) == 0)
            return false;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILLMAR_CODEX"), codex);
        environment.insert(QStringLiteral("CODEX_HOME"), codexHome);
        m_process.setProcessEnvironment(environment);
    }
    m_agent = QStringLiteral("codex");
    return start(port);
}

QString StandInBridge::launcherPath()
{
    return QStringLiteral(QUILLMAR_BRIDGE_DIR "/launch_bridge.py");
}

bool StandInBridge::isAvailable()
{
    return QFileInfo::exists(launcherPath());
}

QString StandInBridge::endpoint() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString StandInBridge::token() const
{
    QFile file(m_state.path() + QStringLiteral("/pairing-token"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

bool StandInBridge::start(quint16 port, const QStringList &extraArguments)
{
    stop();
    m_extraArguments = extraArguments;
    const auto readyFile = m_state.path() + QStringLiteral("/ready.json");
    QFile::remove(readyFile);
    QStringList arguments{launcherPath(),
                          QStringLiteral("--port"),
                          QString::number(port),
                          QStringLiteral("--state-dir"),
                          m_state.path(),
                          QStringLiteral("--agent"),
                          m_agent,
                          QStringLiteral("--ready-file"),
                          readyFile};
    arguments += extraArguments;
    m_process.start(QStringLiteral(QUILLMAR_PYTHON), arguments);
    if (!m_process.waitForStarted(TestWait::hang))
        return false;
    const int listening = readyPort(m_process, readyFile);
    if (listening == 0)
        return false;
    m_port = quint16(listening);
    return true;
}

bool StandInBridge::restart()
{
    return start(m_port, m_extraArguments);
}

void StandInBridge::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
