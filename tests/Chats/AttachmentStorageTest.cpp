#include "AttachmentFixtures.h"
#include "Chats/ChatAttachment.h"
#include "Chats/StoredCopy.h"
#include "Core/QuillmarError.h"
#include "TestRegistry.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

namespace {
QString photoPath(const QString &id)
{
    return ChatAttachment::photoFolder() + QLatin1Char('/') + id + QStringLiteral(".jpg");
}

// Lowers the largest file this process may write for a scope, so that a write fails part-way as it
// would on a full disk.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_previous.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};
} // namespace

// Where attachments are kept and how they are written, named and read back.
class AttachmentStorageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A copy is private while it is written, not only once it is in place, whatever the creation mask
    // and whatever mode an earlier copy of the same name had; its folder is private too.
    void copiesArePrivateFromTheirFirstByte_data()
    {
        QTest::addColumn<int>("earlierCopyMode");
        QTest::addColumn<int>("earlierFolderMode");
        QTest::newRow("new copy in a new folder") << -1 << -1;
        QTest::newRow("replacing a readable copy") << 0644 << 0700;
        QTest::newRow("in a folder others can list") << -1 << 0755;
    }
    void copiesArePrivateFromTheirFirstByte()
    {
        QFETCH(int, earlierCopyMode);
        QFETCH(int, earlierFolderMode);
        const ScopedUmask openMask(0);
        QTemporaryDir root;
        const auto folder = root.filePath(QStringLiteral("Quillmar/ChatFiles"));
        const auto path = folder + QStringLiteral("/copy");
        if (earlierFolderMode >= 0) {
            QVERIFY(QDir().mkpath(folder));
            ::chmod(QFile::encodeName(folder).constData(), mode_t(earlierFolderMode));
        }
        if (earlierCopyMode >= 0) {
            writeFile(path, "earlier");
            ::chmod(QFile::encodeName(path).constData(), mode_t(earlierCopyMode));
        }

        StoredCopy copy(folder, QStringLiteral("copy"));
        copy.write("first chunk");
        QCOMPARE(copy.mode(), 0600);
        copy.write(" and the rest");
        copy.commit();

        QCOMPARE(readFile(path), QByteArray("first chunk and the rest"));
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(folder), 0700);
    }

    void photosAreStoredOnceUnderTheirDigest()
    {
        const ScopedUmask openMask(0);
        const QByteArray jpeg("\xFF\xD8 not really a photo: storing does not look \xFF\xD9");
        const auto first = ChatAttachment::storePhoto(jpeg);
        const auto second = ChatAttachment::storePhoto(jpeg);

        QCOMPARE(first, (ChatAttachment{sha256Hex(jpeg), std::nullopt}));
        QCOMPARE(second, first);
        QCOMPARE(entriesOf(ChatAttachment::photoFolder()), QStringList{first.id + QStringLiteral(".jpg")});
        QCOMPARE(readFile(photoPath(first.id)), jpeg);
        QCOMPARE(modeOf(photoPath(first.id)), 0600);
        QCOMPARE(modeOf(ChatAttachment::photoFolder()), 0700);
        QCOMPARE(ChatAttachment::storedData(first.id, std::nullopt), std::optional<QByteArray>(jpeg));
    }

    void aFolderThatCannotBeMadeIsSaidAndNothingIsWritten()
    {
        QTemporaryDir root;
        const auto blocker = root.filePath(QStringLiteral("Quillmar"));
        writeFile(blocker, "a file where the folder would go");
        const auto folder = blocker + QStringLiteral("/ChatPhotos");
        try {
            ChatAttachment::storePhoto("jpeg", folder);
            QFAIL("Storing into a folder that cannot be made succeeded.");
        } catch (const QuillmarError &error) {
            QCOMPARE(error.domain(), QStringLiteral("Quillmar Attachments"));
            QCOMPARE(error.code(), 1);
            QVERIFY2(error.localizedDescription().startsWith(QStringLiteral("The attachment folder “")),
                     qPrintable(error.localizedDescription()));
            QVERIFY(error.localizedDescription().contains(folder));
        }
        QCOMPARE(readFile(blocker), QByteArray("a file where the folder would go"));
    }

    // A write that fails part-way (as on a full disk) says why, leaves nothing under the name, and
    // an earlier complete copy of the same bytes stays whole.
    void aWriteThatFailsPartWayKeepsTheEarlierCopy()
    {
        QTemporaryDir root;
        const auto folder = root.filePath(QStringLiteral("ChatPhotos"));
        const QByteArray large(2 * 1024 * 1024, 'p');
        const QByteArray other(3 * 1024 * 1024, 'q');
        const auto stored = ChatAttachment::storePhoto(large, folder);

        QStringList failures;
        {
            const ScopedFileSizeLimit limit(1024 * 1024);
            for (const auto &bytes : {large, other}) {
                try {
                    ChatAttachment::storePhoto(bytes, folder);
                } catch (const QuillmarError &error) {
                    failures.append(error.localizedDescription());
                }
            }
        }
        QCOMPARE(failures.size(), 2);
        for (const auto &failure : failures)
            QVERIFY2(failure.startsWith(QStringLiteral("The attachment could not be saved: ")), qPrintable(failure));
        QCOMPARE(entriesOf(folder), QStringList{stored.id + QStringLiteral(".jpg")});
        QCOMPARE(readFile(folder + QLatin1Char('/') + stored.id + QStringLiteral(".jpg")), large);
    }

    void listKeysTellPhotosFromFiles_data()
    {
        const auto id = QString(64, QLatin1Char('a'));
        QTest::addColumn<ChatAttachment>("attachment");
        QTest::addColumn<QString>("key");
        QTest::newRow("photo") << ChatAttachment{id, std::nullopt} << id + QStringLiteral(":photo");
        QTest::newRow("file") << ChatAttachment{id, QStringLiteral("notes.txt")} << id + QStringLiteral(":notes.txt");
        QTest::newRow("file with a colon") << ChatAttachment{id, QStringLiteral("a:b")} << id + QStringLiteral(":a:b");
    }
    void listKeysTellPhotosFromFiles()
    {
        QFETCH(ChatAttachment, attachment);
        QFETCH(QString, key);
        QCOMPARE(attachment.listKey(), key);
    }

    void recordsReadFromJson_data()
    {
        const auto id = QString(64, QLatin1Char('b'));
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<ChatAttachment>>("expected");
        QTest::newRow("photo without a file name")
            << QByteArray(R"({"id":")" + id.toLatin1() + R"("})") << std::optional(ChatAttachment{id, std::nullopt});
        QTest::newRow("null file name is a photo") << QByteArray(R"({"id":")" + id.toLatin1() + R"(","filename":null})")
                                                   << std::optional(ChatAttachment{id, std::nullopt});
        QTest::newRow("file, unknown keys ignored")
            << QByteArray(R"({"id":")" + id.toLatin1() + R"(","filename":"a.txt","size":3})")
            << std::optional(ChatAttachment{id, QStringLiteral("a.txt")});
        QTest::newRow("no id") << QByteArray(R"({"filename":"a.txt"})") << std::optional<ChatAttachment>();
        QTest::newRow("numeric id") << QByteArray(R"({"id":7})") << std::optional<ChatAttachment>();
        QTest::newRow("numeric file name")
            << QByteArray(R"({"id":")" + id.toLatin1() + R"(","filename":7})") << std::optional<ChatAttachment>();
    }
    void recordsReadFromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<ChatAttachment>, expected);
        const auto value = QJsonDocument::fromJson("[" + json + "]").array().at(0);
        const auto record = ChatAttachment::fromJson(value);
        QCOMPARE(record, expected);
        if (record)
            QCOMPARE(ChatAttachment::fromJson(record->toJson()), record);
    }

    void photosWriteNoFileNameKey()
    {
        const ChatAttachment photo{QString(64, QLatin1Char('c')), std::nullopt};
        QCOMPARE(photo.toJson().keys(), QStringList{QStringLiteral("id")});
    }

    // Only a well-formed id names a stored copy, so no other text reaches a file, even one that exists.
    void storedDataReadsOnlyWellFormedIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("upper case") << QString(64, QLatin1Char('A'));
        QTest::newRow("63 digits") << QString(63, QLatin1Char('a'));
        QTest::newRow("65 digits") << QString(65, QLatin1Char('a'));
        QTest::newRow("path outside the folder") << QStringLiteral("../ChatFiles/") + QString(51, QLatin1Char('a'));
        QTest::newRow("empty") << QString();
    }
    void storedDataReadsOnlyWellFormedIds()
    {
        QFETCH(QString, id);
        const auto path = photoPath(id);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        writeFile(path, "not to be read");
        QVERIFY(!ChatAttachment::storedData(id, std::nullopt));
    }

    void storedDataReadsNothingButRegularFiles()
    {
        const auto id = QString(64, QLatin1Char('d'));
        QVERIFY(QDir().mkpath(ChatAttachment::fileFolder()));
        const auto path = ChatAttachment::fileFolder() + QLatin1Char('/') + id;
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        QVERIFY(!ChatAttachment::storedData(id, QStringLiteral("pipe")));
    }

    void payloadsCarryTheStoredBytesWhileTheyExist()
    {
        const auto photo = ChatAttachment::storePhoto("photo bytes");
        const auto photoPayload = photo.payload();
        QCOMPARE(photoPayload.value(QStringLiteral("id")).toString(), photo.id);
        QVERIFY(!photoPayload.contains(QStringLiteral("filename")));
        QCOMPARE(photoPayload.value(QStringLiteral("data")).toString(),
                 QString::fromLatin1(QByteArray("photo bytes").toBase64()));

        QVERIFY(QFile::remove(photoPath(photo.id)));
        const ChatAttachment file{photo.id, QStringLiteral("gone.txt")};
        const auto filePayload = file.payload();
        QCOMPARE(filePayload.value(QStringLiteral("id")).toString(), photo.id);
        QCOMPARE(filePayload.value(QStringLiteral("filename")).toString(), QStringLiteral("gone.txt"));
        QVERIFY(!filePayload.contains(QStringLiteral("data")));
        QVERIFY(!photo.payload().contains(QStringLiteral("data")));
    }
};

QUILLMAR_TEST(AttachmentStorageTest)
#include "AttachmentStorageTest.moc"
