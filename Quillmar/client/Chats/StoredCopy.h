#pragma once

#include <QByteArrayView>
#include <QSaveFile>
#include <QString>

// One attachment copy being written: private (0600) before its first byte, in a private (0700)
// folder, and under its final name only once committed, so a failed write leaves nothing there.
class StoredCopy
{
public:
    // Makes the folder and opens the copy `name` in it; throws the user's sentence when either fails.
    StoredCopy(const QString &folder, const QString &name);

    void write(QByteArrayView bytes);
    // Moves the copy into place, replacing an earlier copy of the same name.
    void commit();
    // The mode bits the copy has on the disk now, while it is written.
    int mode() const;

    // Writes the whole of `bytes` as `name` in `folder`.
    static void store(const QString &folder, const QString &name, QByteArrayView bytes);

private:
    [[noreturn]] void fail();
    QSaveFile m_file;
};
