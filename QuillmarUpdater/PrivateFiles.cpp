#include "PrivateFiles.h"

#include <QFile>
#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const auto written = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += written;
    }
    return true;
}
} // namespace

namespace PrivateFiles {

bool makePath(const QString &path)
{
    if (path.isEmpty())
        return false;
    const auto native = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::stat(native.constData(), &info) == 0)
        return S_ISDIR(info.st_mode);
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !makePath(path.left(slash)))
        return false;
    return ::mkdir(native.constData(), 0700) == 0 || errno == EEXIST;
}

bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    const auto aside = QFile::encodeName(path + QStringLiteral(".") +
                                         QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp"));
    const int fd = ::open(aside.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(aside.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(aside.constData());
        return false;
    }
    return true;
}

bool append(const QString &path, const QByteArray &bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes);
    ::close(fd);
    return written;
}

} // namespace PrivateFiles
