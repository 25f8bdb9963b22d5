#include "XvfbDisplay.h"

#include "WaitBound.h"

#include <QDeadlineTimer>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {
// A line that a child writes on the pipe `fd`, within the hang bound.
QByteArray readLine(int fd)
{
    QByteArray line;
    QDeadlineTimer deadline(TestWait::hang);
    while (!deadline.hasExpired() && !line.endsWith('\n')) {
        pollfd descriptor{fd, POLLIN, 0};
        if (::poll(&descriptor, 1, int(std::min<qint64>(deadline.remainingTime(), 1000))) <= 0)
            continue;
        char byte = 0;
        if (::read(fd, &byte, 1) != 1)
            break;
        line.append(byte);
    }
    return line.trimmed();
}
} // namespace

XvfbDisplay::XvfbDisplay(const QString &geometry)
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        m_failure = QStringLiteral("no pipe");
        return;
    }
    const int writeEnd = pipe[1];
    m_server.setChildProcessModifier([writeEnd] { ::fcntl(writeEnd, F_SETFD, 0); });
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QString::number(writeEnd), QStringLiteral("-screen"),
                    QStringLiteral("0"), geometry, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                    QStringLiteral("+extension"), QStringLiteral("Composite")});
    ::close(writeEnd);
    if (!m_server.waitForStarted(TestWait::hang)) {
        m_failure = QStringLiteral("Xvfb did not start: ") + m_server.errorString();
        ::close(pipe[0]);
        return;
    }
    const auto number = readLine(pipe[0]);
    ::close(pipe[0]);
    if (number.isEmpty())
        m_failure = QStringLiteral("Xvfb told no display number");
    else
        m_name = QLatin1Char(':') + QString::fromLatin1(number);
}

XvfbDisplay::~XvfbDisplay()
{
    m_server.terminate();
    m_server.waitForFinished(TestWait::hang);
}
