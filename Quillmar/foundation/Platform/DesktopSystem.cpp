#include "Platform/DesktopSystem.h"

#include "Platform/UserDefaults.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <thread>

namespace {
constexpr int toolTimeoutMs = 5000;

// The desktop file that handles a link scheme, as xdg-mime reports it; empty when none is set up.
QString schemeHandler(const QString &scheme)
{
    const auto tool = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (tool.isEmpty())
        return {};
    QProcess query;
    query.start(tool, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme});
    if (!query.waitForFinished(toolTimeoutMs) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) {
        query.kill();
        query.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
}
} // namespace

bool desktopControlAllowed()
{
    return UserDefaults::standard().boolFor(QStringLiteral("desktop-control-allowed"));
}

void setDesktopControlAllowed(bool allowed)
{
    UserDefaults::standard().setBool(QStringLiteral("desktop-control-allowed"), allowed);
    if (!allowed)
        return; // other programs may rely on the accessibility bus; it stays as it is
    auto request = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                  QStringLiteral("org.freedesktop.DBus.Properties"),
                                                  QStringLiteral("Set"));
    request.setArguments({QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
                          QVariant::fromValue(QDBusVariant(true))});
    QDBusConnection::sessionBus().call(request, QDBus::Block, 2000);
}

bool hasSchemeHandler(const QString &scheme)
{
    return !schemeHandler(scheme).isEmpty();
}

void DesktopSystem::pause(std::chrono::milliseconds duration)
{
    // The request runs on its own thread; the main thread's loop is not held up by this wait.
    std::this_thread::sleep_for(duration);
}

bool DesktopSystem::openLink(const QUrl &link)
{
    if (!link.isValid() || link.scheme().isEmpty() || !hasSchemeHandler(link.scheme()))
        return false;
    const auto opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return false;
    // An argument list: the link never passes through a shell.
    QProcess open;
    open.start(opener, {link.toString(QUrl::FullyEncoded)});
    if (!open.waitForFinished(toolTimeoutMs)) {
        open.kill();
        open.waitForFinished(1000);
        return false;
    }
    return open.exitStatus() == QProcess::NormalExit && open.exitCode() == 0;
}

std::optional<qint64> DesktopSystem::startInTerminal(const QString &program, const QStringList &arguments)
{
    auto terminal = qEnvironmentVariable("QUILLMAR_TERMINAL");
    if (terminal.isEmpty())
        terminal = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
    else if (!terminal.contains(QLatin1Char('/')))
        terminal = QStandardPaths::findExecutable(terminal);
    const auto found = QStandardPaths::findExecutable(program);
    if (terminal.isEmpty() || found.isEmpty())
        return std::nullopt;
    qint64 pid = 0;
    if (!QProcess::startDetached(terminal, QStringList{QStringLiteral("-e"), found} + arguments, {}, &pid) || pid <= 0)
        return std::nullopt;
    return pid;
}

bool DesktopSystem::processAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const auto line = stat.read(4096);
    const auto close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && line.at(close + 2) != 'Z' && line.at(close + 2) != 'X';
}
