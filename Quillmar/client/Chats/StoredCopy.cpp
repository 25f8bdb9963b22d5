#include "Chats/StoredCopy.h"

#include "Chats/ChatAttachment.h"
#include "Core/QuillmarError.h"
#include "Platform/AppPaths.h"

#include <sys/stat.h>

StoredCopy::StoredCopy(const QString &folder, const QString &name) : m_file(folder + QLatin1Char('/') + name)
{
    if (!AppPaths::makePrivateFolder(folder))
        throw attachmentError(
            QStringLiteral("The attachment folder “%1” could not be created. Check that your data folder can be "
                           "written and try again.")
                .arg(AppPaths::shown(folder)));
    // The temporary file takes the usual creation mode (or an earlier copy's); it is narrowed on the
    // open file before any byte reaches it, since a chmod after the move would leave a window.
    if (!m_file.open(QIODevice::WriteOnly) || !m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        fail();
}

void StoredCopy::write(QByteArrayView bytes)
{
    if (m_file.write(bytes.data(), bytes.size()) != bytes.size())
        fail();
}

void StoredCopy::commit()
{
    if (!m_file.commit())
        fail();
}

int StoredCopy::mode() const
{
    struct stat status = {};
    if (::fstat(m_file.handle(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

void StoredCopy::store(const QString &folder, const QString &name, QByteArrayView bytes)
{
    StoredCopy copy(folder, name);
    copy.write(bytes);
    copy.commit();
}

void StoredCopy::fail()
{
    const auto reason = m_file.errorString();
    m_file.cancelWriting();
    throw attachmentError(
        QStringLiteral("The attachment could not be saved: %1. Check the free space and try again.").arg(reason));
}
