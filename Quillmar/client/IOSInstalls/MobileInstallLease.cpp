#include "IOSInstalls/MobileInstallLease.h"

#include "IOSInstalls/MobileInstallError.h"
#include "Platform/AppPaths.h"

#include <QDir>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

MobileInstallLease::~MobileInstallLease()
{
    ::flock(m_descriptor, LOCK_UN);
    ::close(m_descriptor);
}

QString MobileInstallLease::folder()
{
    return QDir(AppPaths::applicationSupport()).filePath(QStringLiteral("Quillmar/DeviceInstallLocks"));
}

std::unique_ptr<MobileInstallLease> MobileInstallLease::acquire(const QString &identifier)
{
    if (QUuid::fromString(identifier).isNull())
        throw MobileInstallError(QStringLiteral("Choose a paired device first."));
    const auto where = folder();
    if (!AppPaths::makePrivateFolder(where))
        throw QuillmarError(QStringLiteral("DeviceInstallLocks"), errno,
                            QStringLiteral("Could not create the folder %1: %2.")
                                .arg(where, QString::fromLocal8Bit(std::strerror(errno))));
    const auto path = QDir(where).filePath(identifier.toUpper() + QStringLiteral(".lock"));
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw MobileInstallError(QStringLiteral("Could not prepare the device installation lock."));
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        throw MobileInstallError(
            QStringLiteral("Another Quillmar window or copy is already updating this device. Wait for it to finish."));
    }
    return std::unique_ptr<MobileInstallLease>(new MobileInstallLease(descriptor));
}
