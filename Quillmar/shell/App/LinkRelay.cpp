#include "App/LinkRelay.h"

#include "Platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArray header = QByteArrayLiteral("quillmar-links 1\n");
// Links are short; anything longer is not from a launch of ours.
constexpr qsizetype maximumMessageSize = 1 << 20;

bool isLink(const QString &argument)
{
    for (const auto scheme : {QLatin1String("quillmar://"), QLatin1String("quillmar-host://")}) {
        if (argument.startsWith(scheme, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Only the same user may hand links over: they open windows and permission prompts.
bool peerIsThisUser(const QLocalSocket *socket)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

bool isPrivateFolder(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}
} // namespace

QStringList LinkRelay::linkArguments(const QStringList &arguments)
{
    QStringList links;
    for (qsizetype index = 1; index < arguments.size(); ++index) {
        if (isLink(arguments.at(index)))
            links.append(arguments.at(index));
    }
    return links;
}

QString LinkRelay::defaultSocketPath()
{
    const bool ownRuntime = !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && AppPaths::runtime() != QDir::tempPath();
    // The shared temporary folder needs a folder name of this user's own.
    const auto folder = ownRuntime ? AppPaths::runtime() + QStringLiteral("/Quillmar")
                                   : AppPaths::runtime() + QStringLiteral("/quillmar-%1").arg(::getuid());
    AppPaths::makePrivateFolder(folder, 0700);
    if (!isPrivateFolder(folder))
        return {};
    return folder + QStringLiteral("/links");
}

LinkRelay::LinkRelay(QString socketPath, QObject *parent) : QObject(parent), m_socketPath(std::move(socketPath)) {}

LinkRelay::~LinkRelay() = default;

bool LinkRelay::handOver(const QStringList &links, int timeoutMilliseconds)
{
    if (m_socketPath.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMilliseconds))
        return false;
    auto message = header;
    for (const auto &link : links)
        message += link.toUtf8().replace('\n', "%0A").replace('\r', "%0D") + '\n';
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMilliseconds))
            return false;
    }
    socket.disconnectFromServer();
    return true;
}

bool LinkRelay::listen()
{
    if (m_socketPath.isEmpty())
        return false;
    delete m_server;
    m_server = new QLocalServer(this);
    // No socket options: with them Qt renames a new socket over an existing one, taking the address
    // from a running instance. The private folder keeps other users out.
    connect(m_server, &QLocalServer::newConnection, this, &LinkRelay::accept);
    if (m_server->listen(m_socketPath))
        return true;
    if (m_server->serverError() != QAbstractSocket::AddressInUseError)
        return false;
    // Someone answers: another instance runs. Nobody answers: a finished instance left its socket.
    QLocalSocket probe;
    probe.connectToServer(m_socketPath);
    if (probe.waitForConnected(1000))
        return false;
    QLocalServer::removeServer(m_socketPath);
    return m_server->listen(m_socketPath);
}

bool LinkRelay::isListening() const
{
    return m_server && m_server->isListening();
}

void LinkRelay::accept()
{
    while (auto *socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_pending.insert(socket, {});
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            auto &buffer = m_pending[socket];
            buffer += socket->readAll();
            if (buffer.size() > maximumMessageSize) {
                m_pending.remove(socket);
                socket->abort();
                socket->deleteLater();
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { finish(socket); });
        if (socket->state() != QLocalSocket::ConnectedState)
            finish(socket);
    }
}

void LinkRelay::finish(QLocalSocket *socket)
{
    if (!m_pending.contains(socket))
        return;
    auto message = m_pending.take(socket) + socket->readAll();
    socket->deleteLater();
    if (!message.startsWith(header))
        return;
    QStringList links;
    for (const auto &line : message.mid(header.size()).split('\n')) {
        const auto link = QString::fromUtf8(line);
        if (isLink(link))
            links.append(link);
    }
    if (links.isEmpty())
        Q_EMIT activationRequested();
    else
        Q_EMIT linksReceived(links);
}
