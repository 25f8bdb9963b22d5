#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <sys/stat.h>

// The permission bits of a file or folder on the disk; -1 when it is missing.
int modeOf(const QString &path);
// The names of the entries in a folder, hidden ones included; empty when the folder is missing.
QStringList entriesOf(const QString &folder);
QString sha256Hex(const QByteArray &bytes);
void writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// Sets the process's file-creation mask for a scope, so that a file that is not narrowed by the code
// itself shows up with the mode it was created with.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

// Reports whether one file was opened or read since the watch began (inotify records both as they
// happen; looking at a file's size and type does neither).
class FileAccessWatch
{
public:
    explicit FileAccessWatch(const QString &path);
    ~FileAccessWatch();
    bool wasOpened();
    bool wasRead();

private:
    void drain();
    int m_descriptor = -1;
    bool m_opened = false;
    bool m_read = false;
};

// Image bytes in a format Qt writes ("png", "jpeg"); quality applies to JPEG.
QByteArray encodeImage(const QImage &image, const char *format, int quality = -1);
// The markers of a JPEG before its image data, each with its payload.
struct JpegSegment
{
    uchar marker;
    QByteArray payload;
};
QList<JpegSegment> jpegSegments(const QByteArray &jpeg);
// The IJG quality a JPEG was written with, read from its first quantisation table; -1 when unknown.
int jpegQuality(const QByteArray &jpeg);
// The JPEG with an Exif block carrying the orientation and a camera make, as a camera writes it.
QByteArray withExif(const QByteArray &jpeg, quint16 orientation, const QByteArray &make);
