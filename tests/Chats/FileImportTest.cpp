#include "AttachmentFixtures.h"
#include "Chats/ChatAttachment.h"
#include "Core/QuillmarError.h"
#include "RunTask.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr qint64 tenMegabytes = 10485760;

QString attachmentFailure(const std::function<void()> &action)
{
    try {
        action();
    } catch (const QuillmarError &error) {
        if (error.domain() != QStringLiteral("Quillmar Attachments") || error.code() != 1)
            return QStringLiteral("wrong domain or code: ") + error.domain();
        return error.localizedDescription();
    }
    return {};
}

// A file of the given size that takes no room on the disk: every byte reads as zero.
void makeSparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
}
// How many bytes the file gives when read to its end, or up to `limit`.
qint64 readableBytes(const QString &path, qint64 limit)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return 0;
    QByteArray buffer(65536, Qt::Uninitialized);
    qint64 total = 0;
    while (total < limit) {
        const auto length = ::read(descriptor, buffer.data(), size_t(buffer.size()));
        if (length <= 0)
            break;
        total += length;
    }
    ::close(descriptor);
    return total;
}
} // namespace

// Copying a file the user picked into the attachments folder: the checks before any byte is read,
// the limit while reading, where the copy goes and what it is called.
class FileImportTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> picked;
    std::unique_ptr<QTemporaryDir> stored;

    QString pickedPath(const QString &name) const { return picked->filePath(name); }
    QString storedFolder() const { return stored->filePath(QStringLiteral("ChatFiles")); }

private Q_SLOTS:
    void init()
    {
        picked = std::make_unique<QTemporaryDir>();
        stored = std::make_unique<QTemporaryDir>();
    }

    // The size limit is checked before the file is opened: an oversized file is never read.
    void sizesAtTheLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("failure");
        QTest::newRow("empty") << qint64(0) << QString();
        QTest::newRow("exactly 10 MB") << tenMegabytes << QString();
        QTest::newRow("one byte more") << tenMegabytes + 1
                                       << QStringLiteral("Choose a regular file of 10 MB or smaller.");
    }
    void sizesAtTheLimit()
    {
        QFETCH(qint64, size);
        QFETCH(QString, failure);
        const auto path = pickedPath(QStringLiteral("data.bin"));
        makeSparseFile(path, size);
        FileAccessWatch watch(path);

        std::optional<ChatAttachment> record;
        QCOMPARE(attachmentFailure(
                     [&] { record = ChatAttachment::importFile(path, storedFolder(), QUrl::fromLocalFile(path)); }),
                 failure);

        if (!failure.isEmpty()) {
            QVERIFY(!watch.wasOpened());
            QVERIFY(!watch.wasRead());
            QCOMPARE(entriesOf(storedFolder()), QStringList());
            return;
        }
        QVERIFY(watch.wasOpened());
        const auto id = sha256Hex(QByteArray(size, '\0'));
        QCOMPARE(record, std::optional(ChatAttachment{id, QStringLiteral("data.bin")}));
        const auto copy = storedFolder() + QLatin1Char('/') + id;
        QCOMPARE(QFileInfo(copy).size(), size);
        QCOMPARE(modeOf(copy), 0600);
        QCOMPARE(modeOf(storedFolder()), 0700);
    }

    // A file the system reports as empty but that reads on (as many under /proc do) is abandoned as
    // soon as what was read passes the limit; nothing is stored.
    void readingStopsAtTheLimitWhateverTheSizeSaid()
    {
        const auto path = QStringLiteral("/proc/self/pagemap");
        if (QFileInfo(path).size() != 0 || readableBytes(path, tenMegabytes + 1) <= tenMegabytes)
            QSKIP("This system has no readable file that reports itself empty and reads past 10 MB.");
        FileAccessWatch watch(path);

        QCOMPARE(
            attachmentFailure([&] { ChatAttachment::importFile(path, storedFolder(), QUrl::fromLocalFile(path)); }),
            QStringLiteral("Files must be 10 MB or smaller."));
        QVERIFY(watch.wasRead());
        QCOMPARE(entriesOf(storedFolder()), QStringList());
    }

    // Anything but a regular file is refused without being opened: a pipe would wait for a writer.
    void onlyRegularFilesAreTaken_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << QStringLiteral("folder");
        QTest::newRow("pipe") << QStringLiteral("pipe");
        QTest::newRow("link to a pipe") << QStringLiteral("link to a pipe");
        QTest::newRow("device") << QStringLiteral("device");
    }
    void onlyRegularFilesAreTaken()
    {
        QFETCH(QString, kind);
        auto path = pickedPath(QStringLiteral("item"));
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == QLatin1String("device")) {
            path = QStringLiteral("/dev/zero");
        } else {
            const auto pipe = pickedPath(QStringLiteral("pipe"));
            QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
            if (kind == QLatin1String("link to a pipe"))
                QVERIFY(QFile::link(pipe, path));
            else
                path = pipe;
        }
        QCOMPARE(
            attachmentFailure([&] { ChatAttachment::importFile(path, storedFolder(), QUrl::fromLocalFile(path)); }),
            QStringLiteral("Choose a regular file of 10 MB or smaller."));
        QCOMPARE(entriesOf(storedFolder()), QStringList());
    }

    void aMissingFileIsNamedInTheFailure()
    {
        const auto path = pickedPath(QStringLiteral("gone away.txt"));
        QCOMPARE(
            attachmentFailure([&] { ChatAttachment::importSelectedFile(QUrl::fromLocalFile(path), storedFolder()); }),
            QStringLiteral("The file “gone away.txt” could not be read: No such file or directory. Choose "
                           "another file."));
    }

    void aFileNotOnThisComputerIsNotFetched_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("web address") << QUrl(QStringLiteral("https://example.com/report.pdf"));
        QTest::newRow("network share") << QUrl(QStringLiteral("smb://server/share/report.pdf"));
        QTest::newRow("empty") << QUrl();
    }
    void aFileNotOnThisComputerIsNotFetched()
    {
        QFETCH(QUrl, url);
        QCOMPARE(attachmentFailure([&] { ChatAttachment::importSelectedFile(url, storedFolder()); }),
                 QStringLiteral("Could not read the selected file. Download it from its provider and try again."));
    }

    // The copy is named by its bytes: the same bytes under two names are one stored copy, and the
    // records differ only in the name the user picked, even when the bytes were read elsewhere.
    void copiesAreNamedByTheirBytesAndRecordsByThePick()
    {
        const QByteArray bytes("the same notes\n");
        const auto first = pickedPath(QStringLiteral("notes.txt"));
        const auto second = pickedPath(QStringLiteral("copy of notes.md"));
        writeFile(first, bytes);
        writeFile(second, bytes);

        const auto once = ChatAttachment::importSelectedFile(QUrl::fromLocalFile(first), storedFolder());
        const auto again = ChatAttachment::importSelectedFile(QUrl::fromLocalFile(first), storedFolder());
        const auto renamed = ChatAttachment::importSelectedFile(QUrl::fromLocalFile(second), storedFolder());
        const auto throughAnotherPath = ChatAttachment::importFile(
            second, storedFolder(), QUrl::fromLocalFile(QStringLiteral("/picked/elsewhere/Chosen Name.txt")));

        const auto id = sha256Hex(bytes);
        QCOMPARE(once, (ChatAttachment{id, QStringLiteral("notes.txt")}));
        QCOMPARE(again, once);
        QCOMPARE(renamed, (ChatAttachment{id, QStringLiteral("copy of notes.md")}));
        QCOMPARE(throughAnotherPath, (ChatAttachment{id, QStringLiteral("Chosen Name.txt")}));
        QCOMPARE(entriesOf(storedFolder()), QStringList{id});
        QCOMPARE(readFile(storedFolder() + QLatin1Char('/') + id), bytes);
        QCOMPARE(readFile(first), bytes);
    }

    void theDefaultFolderIsTheFileFolder()
    {
        const auto path = pickedPath(QStringLiteral("a.txt"));
        writeFile(path, "a");
        const auto record = ChatAttachment::importSelectedFile(QUrl::fromLocalFile(path));
        QCOMPARE(ChatAttachment::storedData(record.id, record.filename), std::optional(QByteArray("a")));
        QCOMPARE(modeOf(ChatAttachment::fileFolder()), 0700);
        QVERIFY(!QFileInfo::exists(ChatAttachment::photoFolder()));
    }

    // The form the picker uses: the copy is made on the thread pool and its record, or its failure
    // as the user reads it, comes back to the awaiting task.
    void backgroundImportsReturnTheRecordOrTheSentence()
    {
        const auto path = pickedPath(QStringLiteral("b.txt"));
        writeFile(path, "b");
        const auto done =
            runToEnd(ChatAttachment::importSelectedFileInBackground(QUrl::fromLocalFile(path), storedFolder()));
        QVERIFY(done.finished);
        QCOMPARE(done.value, std::optional(ChatAttachment{sha256Hex("b"), QStringLiteral("b.txt")}));

        const auto large = pickedPath(QStringLiteral("large.bin"));
        makeSparseFile(large, tenMegabytes + 1);
        const auto refused =
            runToEnd(ChatAttachment::importSelectedFileInBackground(QUrl::fromLocalFile(large), storedFolder()));
        QVERIFY(refused.finished);
        QVERIFY(refused.error);
        QCOMPARE(refused.error->localizedDescription(), QStringLiteral("Choose a regular file of 10 MB or smaller."));
    }
};

QUILLMAR_TEST(FileImportTest)
#include "FileImportTest.moc"
