#include "Downloads/SaveCopy.h"

#include "Core/QuillmarError.h"
#include "Downloads/DownloadFolderStore.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <utility>

namespace {
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    // Closes now, so that a failed close is seen.
    bool close()
    {
        const int fd = std::exchange(m_fd, -1);
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const auto written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// The copy itself, on a worker thread; the failure's sentence, or none.
std::optional<QString> copyThrough(const QString &source, const QString &temporary, const QString &destination)
{
    const Descriptor from(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (from.get() < 0)
        return QStringLiteral("The downloaded file could not be read: %1.").arg(systemReason(errno));
    const auto temporaryName = QFile::encodeName(temporary);
    Descriptor to(::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (to.get() < 0)
        return QStringLiteral("The file could not be written there: %1.").arg(systemReason(errno));
    const auto fail = [&](const QString &what) {
        const auto reason = systemReason(errno);
        ::unlink(temporaryName.constData());
        return what.arg(reason);
    };
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (true) {
        const auto read = ::read(from.get(), buffer.data(), size_t(buffer.size()));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return fail(QStringLiteral("The downloaded file could not be read: %1."));
        if (read == 0)
            break;
        if (!writeAll(to.get(), buffer.constData(), read))
            return fail(QStringLiteral("The file could not be written there: %1."));
    }
    if (::fsync(to.get()) != 0 || !to.close())
        return fail(QStringLiteral("The file could not be written there: %1."));
    if (::rename(temporaryName.constData(), QFile::encodeName(destination).constData()) != 0)
        return fail(QStringLiteral("The file could not be put in place: %1."));
    // The rename itself survives a crash only once its folder is synced.
    const Descriptor folder(
        ::open(QFile::encodeName(QFileInfo(destination).absolutePath()).constData(), O_RDONLY | O_DIRECTORY));
    if (folder.get() >= 0)
        ::fsync(folder.get());
    return std::nullopt;
}

QuillmarError saveError(const QString &sentence)
{
    return QuillmarError(QStringLiteral("Quillmar"), 1, sentence);
}
} // namespace

QCoro::Task<QString> saveCopy(QString source, QString destination)
{
    if (QDir::cleanPath(QFileInfo(source).absoluteFilePath()) ==
        QDir::cleanPath(QFileInfo(destination).absoluteFilePath()))
        co_return destination;
    if (QFileInfo(destination).isDir())
        throw saveError(
            QStringLiteral("“%1” is a folder. Choose a file name to save to.").arg(QFileInfo(destination).fileName()));
    const auto temporary = QFileInfo(destination).absolutePath() + QStringLiteral("/.quillmar-") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    auto copying = QtConcurrent::run(copyThrough, source, temporary, destination);
    const auto failure = co_await copying;
    if (failure)
        throw saveError(*failure);
    co_return destination;
}

QCoro::Task<QString> saveDownload(QString source, QString destination)
{
    auto saved = co_await saveCopy(source, destination);
    try {
        DownloadFolderStore::save(QFileInfo(saved).absolutePath());
    } catch (const QuillmarError &) {
        // The file is saved; only the next panel's starting folder stays as it was.
    }
    co_return saved;
}
