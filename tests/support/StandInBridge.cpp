#include "StandInBridge.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

StandInBridge::StandInBridge() : m_state(QDir::tempPath() + QStringLiteral("/quillmar-bridge-XXXXXX"))
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += QString::fromUtf8(m_process.readAll()); });
}

StandInBridge::~StandInBridge()
{
    stop();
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
                          QStringLiteral("simulated"),
                          QStringLiteral("--ready-file"),
                          readyFile};
    arguments += extraArguments;
    m_process.start(QStringLiteral(QUILLMAR_PYTHON), arguments);
    if (!m_process.waitForStarted(10000))
        return false;

    // Waiting on a child's start-up file is the one place a test fixture polls the disk.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        QFile file(readyFile);
        if (file.open(QIODevice::ReadOnly)) {
            const auto ready = QJsonDocument::fromJson(file.readAll()).object();
            const int readyPort = ready.value(QStringLiteral("port")).toInt();
            if (readyPort > 0) {
                m_port = quint16(readyPort);
                return true;
            }
        }
        if (m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(50);
    }
    return false;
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
