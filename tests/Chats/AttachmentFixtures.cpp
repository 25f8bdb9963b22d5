#include "AttachmentFixtures.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QMap>
#include <QtEndian>
#include <cerrno>
#include <stdexcept>
#include <sys/inotify.h>
#include <unistd.h>

int modeOf(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("The fixture file could not be written.");
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

FileAccessWatch::FileAccessWatch(const QString &path)
{
    m_descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_descriptor < 0 ||
        ::inotify_add_watch(m_descriptor, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS) < 0)
        throw std::runtime_error("The file could not be watched.");
}

FileAccessWatch::~FileAccessWatch()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool FileAccessWatch::wasOpened()
{
    drain();
    return m_opened;
}

bool FileAccessWatch::wasRead()
{
    drain();
    return m_read;
}

void FileAccessWatch::drain()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const auto length = ::read(m_descriptor, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            m_opened = m_opened || (event->mask & IN_OPEN);
            m_read = m_read || (event->mask & IN_ACCESS);
            offset += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

QByteArray encodeImage(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        throw std::runtime_error("The fixture image could not be encoded.");
    return bytes;
}

QList<JpegSegment> jpegSegments(const QByteArray &jpeg)
{
    QList<JpegSegment> segments;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const auto marker = uchar(jpeg[at + 1]);
        const auto length = qsizetype(uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]));
        segments.append({marker, jpeg.mid(at + 4, length - 2)});
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    return segments;
}

int jpegQuality(const QByteArray &jpeg)
{
    // The first luminance quantiser of the standard tables as the IJG library scales them.
    static const QMap<int, int> qualityOfDcStep{{6, 80}, {13, 60}, {20, 40}, {32, 25}};
    for (const auto &segment : jpegSegments(jpeg)) {
        if (segment.marker == 0xDB && segment.payload.size() >= 2 && uchar(segment.payload[0]) == 0)
            return qualityOfDcStep.value(uchar(segment.payload[1]), -1);
    }
    return -1;
}

QByteArray withExif(const QByteArray &jpeg, quint16 orientation, const QByteArray &make)
{
    // A big-endian TIFF block with two tags in its first directory: Make (ASCII) and Orientation.
    const auto makeText = make + '\0';
    QByteArray tiff("MM\0\x2a", 4);
    const auto put16 = [&tiff](quint16 value) { tiff.append(char(value >> 8)).append(char(value & 0xFF)); };
    const auto put32 = [&](quint32 value) {
        put16(quint16(value >> 16));
        put16(quint16(value & 0xFFFF));
    };
    put32(8);
    put16(2);
    const quint32 makeOffset = 8 + 2 + 2 * 12 + 4;
    put16(0x010F), put16(2), put32(quint32(makeText.size())), put32(makeOffset);
    put16(0x0112), put16(3), put32(1), put16(orientation), put16(0);
    put32(0);
    tiff.append(makeText);

    const auto payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char((payload.size() + 2) >> 8)).append(char((payload.size() + 2) & 0xFF)).append(payload);
    return jpeg.left(2) + segment + jpeg.mid(2);
}
