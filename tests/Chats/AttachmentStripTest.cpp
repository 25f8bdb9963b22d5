#include "AttachmentFixtures.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatPhotosModel.h"
#include "Chats/ChatsState.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace {
const QString chat = u"019a0000-0000-7000-8000-00000000000a"_s;

QString hexID(int number)
{
    return QStringLiteral("%1").arg(number, 64, 16, QLatin1Char('0'));
}

// A draft entry whose stored copy has `size` bytes (a sparse file: only its size is read).
ChatAttachment stored(int number, bool isFile, qint64 size = 1)
{
    ChatAttachment attachment{hexID(number), isFile ? std::optional<QString>(u"file-%1.txt"_s.arg(number))
                                                    : std::nullopt};
    const auto folder = isFile ? ChatAttachment::fileFolder() : ChatAttachment::photoFolder();
    QDir().mkpath(folder);
    QFile copy(folder + u'/' + attachment.id + (isFile ? QString() : u".jpg"_s));
    if (!copy.open(QIODevice::WriteOnly) || !copy.resize(size))
        qFatal("cannot write a stored copy");
    return attachment;
}

QList<ChatAttachment> draftOf(int photos, int files, qint64 size = 1)
{
    QList<ChatAttachment> draft;
    for (int index = 0; index < photos; ++index)
        draft.append(stored(100 + index, false, size));
    for (int index = 0; index < files; ++index)
        draft.append(stored(200 + index, true, size));
    return draft;
}

void setDraft(Remote &remote, const QList<ChatAttachment> &draft)
{
    auto drafts = remote.chats().photoDrafts();
    drafts.insert(chat, draft);
    remote.chats().setPhotoDrafts(drafts);
}
} // namespace

// The attachment strip's rules: its limits, the imports that feed it and the rows that follow the draft.
class AttachmentStripTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void buttonsAndPickerFollowTheDraft_data()
    {
        QTest::addColumn<int>("photos");
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("photosEnabled");
        QTest::addColumn<bool>("filesEnabled");
        QTest::addColumn<int>("photoPick");
        QTest::addColumn<int>("fileLimit");

        QTest::newRow("empty") << 0 << 0 << true << true << 4 << 4;
        QTest::newRow("four photos") << 4 << 0 << false << true << 1 << 2;
        QTest::newRow("three photos and a file") << 3 << 1 << true << true << 1 << 2;
        QTest::newRow("four files") << 0 << 4 << true << false << 2 << 0;
        QTest::newRow("six items") << 2 << 4 << false << false << 1 << 0;
        QTest::newRow("two files and a photo") << 1 << 2 << true << true << 3 << 2;
    }

    void buttonsAndPickerFollowTheDraft()
    {
        QFETCH(int, photos);
        QFETCH(int, files);
        Remote remote(u"strip"_s);
        setDraft(remote, draftOf(photos, files));
        ChatPhotosModel model(remote.chats(), chat);
        QFETCH(bool, photosEnabled);
        QFETCH(bool, filesEnabled);
        QFETCH(int, photoPick);
        QFETCH(int, fileLimit);
        QCOMPARE(model.photosEnabled(), photosEnabled);
        QCOMPARE(model.filesEnabled(), filesEnabled);
        QCOMPARE(model.photoPickLimit(), photoPick);
        QCOMPARE(model.fileLimit(), fileLimit);
        remote.chats().beginAttachmentImport(chat);
        QVERIFY(!model.photosEnabled() && !model.filesEnabled());
    }

    void addingChecksTheLimits_data()
    {
        QTest::addColumn<int>("photos");
        QTest::addColumn<int>("files");
        QTest::addColumn<qint64>("eachSize");
        QTest::addColumn<bool>("newIsFile");
        QTest::addColumn<qint64>("newSize");
        QTest::addColumn<QString>("error");

        const auto tooMany = u"Attach up to four photos and four files, six items total."_s;
        const auto tooLarge = u"Attachments must total 20 MB or less."_s;
        QTest::newRow("a photo to an empty draft") << 0 << 0 << qint64(1) << false << qint64(1) << QString();
        QTest::newRow("a seventh item") << 2 << 4 << qint64(1) << false << qint64(1) << tooMany;
        QTest::newRow("a fifth photo") << 4 << 0 << qint64(1) << false << qint64(1) << tooMany;
        QTest::newRow("a fifth file") << 1 << 4 << qint64(1) << true << qint64(1) << tooMany;
        QTest::newRow("a file beside four photos") << 4 << 0 << qint64(1) << true << qint64(1) << QString();
        QTest::newRow("exactly 20 MB") << 0 << 2 << qint64(8388608) << true << qint64(4194304) << QString();
        QTest::newRow("one byte over 20 MB") << 0 << 2 << qint64(8388608) << true << qint64(4194305) << tooLarge;
    }

    void addingChecksTheLimits()
    {
        QFETCH(int, photos);
        QFETCH(int, files);
        QFETCH(qint64, eachSize);
        QFETCH(bool, newIsFile);
        QFETCH(qint64, newSize);
        QFETCH(QString, error);
        Remote remote(u"strip"_s);
        const auto before = draftOf(photos, files, eachSize);
        setDraft(remote, before);
        ChatPhotosModel model(remote.chats(), chat);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto added = stored(900, newIsFile, newSize);
        model.addAttachment(added);
        QCOMPARE(model.error(), error);
        const auto expected = error.isEmpty() ? before + QList<ChatAttachment>{added} : before;
        QCOMPARE(remote.chats().photoDrafts().value(chat), expected);
        QCOMPARE(model.rowCount(), int(expected.size()));
        // A refused copy stays where it was stored.
        QVERIFY(ChatAttachment::storedSize(added.id, added.filename) == newSize);

        // The same attachment again adds nothing and says nothing.
        model.addAttachment(before.value(0, added));
        QCOMPARE(model.rowCount(), int(expected.size()));
    }

    void filesBeyondTheLimitAreCutInOrder()
    {
        Remote remote(u"strip"_s);
        setDraft(remote, draftOf(1, 2));
        ChatPhotosModel model(remote.chats(), chat);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QTemporaryDir picked;
        QList<QUrl> chosen;
        for (int index = 1; index <= 5; ++index) {
            const auto path = picked.filePath(u"chosen-%1.txt"_s.arg(index));
            writeFile(path, QByteArray("contents ") + QByteArray::number(index));
            chosen.append(QUrl::fromLocalFile(path));
        }
        QSet<QString> importsSeen;
        connect(&remote.chats(), &ChatsState::photoImportsChanged, this,
                [&] { importsSeen.unite(remote.chats().photoImports()); });
        wait(model.importFiles(chosen));
        QCOMPARE(model.error(), u"Only the first 2 selected files will be attached."_s);
        QStringList names;
        for (const auto &attachment : remote.chats().photoDrafts().value(chat))
            names.append(attachment.filename.value_or(u"photo"_s));
        QCOMPARE(names, (QStringList{u"photo"_s, u"file-200.txt"_s, u"file-201.txt"_s, u"chosen-1.txt"_s,
                                     u"chosen-2.txt"_s}));
        QVERIFY(importsSeen.contains(chat));
        QVERIFY(remote.chats().photoImports().isEmpty());
        QVERIFY(!model.loading());
    }

    void anUnreadablePhotoIsNamedAndTheRestStillCome()
    {
        Remote remote(u"strip"_s);
        ChatPhotosModel model(remote.chats(), chat);
        QTemporaryDir picked;
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const auto png = picked.filePath(u"picture.png"_s);
        writeFile(png, encodeImage(image, "png"));
        wait(model.importPhotos({picked.filePath(u"gone.png"_s), png}));
        QCOMPARE(model.error(), u"Photo unavailable. Download it to this computer first."_s);
        const auto draft = remote.chats().photoDrafts().value(chat);
        QCOMPARE(draft.size(), 1);
        QVERIFY(!draft.first().filename);
        QVERIFY(ChatAttachment::storedData(draft.first().id, std::nullopt));

        // Removing takes it from the draft, not from the disk.
        model.removeAttachment(draft.first());
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(remote.chats().photoDrafts().contains(chat));
        QVERIFY(ChatAttachment::storedData(draft.first().id, std::nullopt));
    }
};

QUILLMAR_TEST(AttachmentStripTest)
#include "AttachmentStripTest.moc"
