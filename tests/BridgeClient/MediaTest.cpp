#include "Approvals/ApprovalsState.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "ClientTestSupport.h"
#include "CloudRelay/CloudRelay.h"
#include "Core/QuillmarError.h"
#include "DesktopControl/DesktopState.h"
#include "LocalHost/LocalBridgeController.h"
#include "Platform/AppPaths.h"
#include "Platform/UserDefaults.h"
#include "StateTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

using namespace StateTest;

namespace {
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

FakeBridge::Reply bytesReply(const QByteArray &bytes, int status = 200)
{
    FakeBridge::Reply reply;
    reply.status = status;
    reply.body = bytes;
    return reply;
}

QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QStringList photoFiles()
{
    return QDir(ChatAttachment::photoFolder()).entryList(QDir::Files);
}
} // namespace

class MediaTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<Remote> remote;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        bridge = std::make_unique<FakeBridge>();
        remote = clientOf(*bridge, QStringLiteral("p"), QStringLiteral("secret"));
    }

    void cleanup()
    {
        remote.reset();
        bridge.reset();
    }

    void malformedPhotoIdIsRefusedBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("upper case") << QString(64, QLatin1Char('A'));
        QTest::newRow("63 digits") << QString(63, QLatin1Char('a'));
        QTest::newRow("a path") << QStringLiteral("../") + QString(61, QLatin1Char('a'));
    }

    void malformedPhotoIdIsRefusedBeforeAnyRequest()
    {
        QFETCH(QString, id);
        QCOMPARE(failureOf(remote->chats().loadPhoto(id)), QStringLiteral("Photo unavailable"));
        QCOMPARE(bridge->requests().size(), 0);
    }

    void photoIsCheckedBeforeItIsStored_data()
    {
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("askForServed");
        QTest::addColumn<QString>("failure");
        const QByteArray photo = "jpeg bytes";
        QTest::newRow("matching bytes") << photo << 200 << true << QString();
        QTest::newRow("other bytes") << photo << 200 << false << QStringLiteral("Photo contents could not be verified");
        QTest::newRow("not found") << photo << 404 << true << QStringLiteral("Photo unavailable");
        QTest::newRow("exactly 1 MiB") << QByteArray(1048576, 'x') << 200 << true << QString();
        QTest::newRow("one byte more") << QByteArray(1048577, 'x') << 200 << true
                                       << QStringLiteral("Photo unavailable");
    }

    void photoIsCheckedBeforeItIsStored()
    {
        QFETCH(QByteArray, served);
        QFETCH(int, status);
        QFETCH(bool, askForServed);
        QFETCH(QString, failure);
        const QString id = askForServed ? sha256(served) : sha256("something else");
        bridge->route("GET", QStringLiteral("/attachments/") + id, bytesReply(served, status));

        QByteArray loaded;
        QString error;
        try {
            loaded = wait(remote->chats().loadPhoto(id));
        } catch (const std::exception &thrown) {
            error = describeError(thrown);
        }
        QCOMPARE(error, failure);
        QCOMPARE(bridge->requests().first().header("authorization"), QByteArray("Bearer secret"));
        if (failure.isEmpty()) {
            QCOMPARE(loaded, served);
            QCOMPARE(photoFiles(), QStringList{id + QStringLiteral(".jpg")});
            QCOMPARE(QFileInfo(ChatAttachment::photoFolder() + QLatin1Char('/') + id + QStringLiteral(".jpg"))
                             .permissions() &
                         (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                     QFileDevice::Permissions());
        } else {
            QVERIFY(photoFiles().isEmpty());
        }
    }

    void relayedPhotos()
    {
        auto transport = std::make_unique<FakeCloudTransport>();
        const auto calls = transport->calls;
        const auto replies = transport->replies;
        CloudBridgeTransport::replaceShared(std::move(transport));
        remote->setEndpoint(QStringLiteral("icloud://6F9619FF-8B86-D011-B42D-00C04FC964FF"));
        const QByteArray photo = "relayed jpeg";
        const auto id = sha256(photo);

        QCOMPARE(failureOf(remote->chats().loadPhoto(id)),
                 QStringLiteral("Enable relay commands before loading attachments."));
        QVERIFY(calls->isEmpty());

        UserDefaults::standard().setBool(cloudClientConsentKey, true);
        replies->append(CloudBridgeReply{photo, 200});
        replies->append(CloudBridgeReply{"other bytes", 200});
        replies->append(CloudBridgeReply{photo, 404});
        QCOMPARE(wait(remote->chats().loadPhoto(id)), photo);
        QCOMPARE(calls->first().path, QStringLiteral("/attachments/") + id);
        QCOMPARE(calls->first().timeout, 60.0);
        QVERIFY(!calls->first().body);
        QCOMPARE(failureOf(remote->chats().loadPhoto(id)), QStringLiteral("Photo contents could not be verified"));
        QCOMPARE(failureOf(remote->chats().loadPhoto(id)), QStringLiteral("Photo unavailable"));
        CloudBridgeTransport::replaceShared(nullptr);
    }

    void downloadNamesThatCannotBeSaved_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("a folder only") << QStringLiteral("build/");
        QTest::newRow("ends in dot dot") << QStringLiteral("build/..");
        QTest::newRow("NUL") << QStringLiteral("app") + QChar(0) + QStringLiteral(".zip");
        QTest::newRow("line break") << QStringLiteral("app\n.zip");
        QTest::newRow("carriage return") << QStringLiteral("app\r.zip");
    }

    void downloadNamesThatCannotBeSaved()
    {
        QFETCH(QString, name);
        QCOMPARE(failureOf(remote->downloadFile(QStringLiteral("d1"), name)),
                 QStringLiteral("The bridge offered a file name that cannot be saved safely. Prepare the file again."));
        QCOMPARE(bridge->requests().size(), 0);
    }

    void downloadNamesKeepTheirLastComponent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("saved");
        QTest::newRow("folder parts") << QStringLiteral("build/app.zip") << QStringLiteral("app.zip");
        QTest::newRow("climbing out") << QStringLiteral("../../.bashrc") << QStringLiteral(".bashrc");
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << QStringLiteral("passwd");
        QTest::newRow("plain") << QStringLiteral("App 1.0.zip") << QStringLiteral("App 1.0.zip");
    }

    void downloadNamesKeepTheirLastComponent()
    {
        QFETCH(QString, name);
        QFETCH(QString, saved);
        bridge->route("GET", QStringLiteral("/downloads/file/d1"), bytesReply("archive"));
        const auto path = wait(remote->downloadFile(QStringLiteral("d1"), name));
        QCOMPARE(QFileInfo(path).fileName(), saved);
        const auto folder = QFileInfo(path).absolutePath();
        QCOMPARE(QFileInfo(folder).absolutePath(), AppPaths::caches() + QStringLiteral("/Quillmar/Downloads"));
        // Only the file is left in its folder: the staging file became it.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{saved});
    }

    void downloadsGoIntoFoldersOfTheirOwn()
    {
        bridge->route("GET", QStringLiteral("/downloads/file/*"), bytesReply("archive"));
        const auto first = wait(remote->downloadFile(QStringLiteral("a/../b?c#d"), QStringLiteral("App.zip")));
        const auto second = wait(remote->downloadFile(QStringLiteral("a/../b?c#d"), QStringLiteral("App.zip")));
        QVERIFY(first != second);
        for (const auto &path : {first, second}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("archive"));
            QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("App.zip"));
            // No bridge host on this computer: the downloads land in the cache folder.
            QVERIFY(path.startsWith(AppPaths::caches() + QStringLiteral("/Quillmar/Downloads/")));
        }
        // The id stays one path segment.
        QCOMPARE(bridge->requests().first().target, QStringLiteral("/downloads/file/a%2F..%2Fb%3Fc%23d"));
    }

    void downloadFolderFollowsTheBridgeHost()
    {
        QDir().mkpath(bridgeHome());
        bridge->route("GET", QStringLiteral("/downloads/file/d1"), bytesReply("archive"));
        const auto path = wait(remote->downloadFile(QStringLiteral("d1"), QStringLiteral("App.zip")));
        QVERIFY(path.startsWith(bridgeHome() + QStringLiteral("/.state/client-downloads/")));
    }

    void failedDownloadAsksToPrepareAgain()
    {
        bridge->route("GET", QStringLiteral("/downloads/file/d1"),
                      FakeBridge::Reply::error(410, QStringLiteral("gone")));
        QCOMPARE(failureOf(remote->downloadFile(QStringLiteral("d1"), QStringLiteral("App.zip"))),
                 QStringLiteral("Download failed. Prepare the file again."));
    }

    void screenshots_data()
    {
        QTest::addColumn<QJsonObject>("size");
        QTest::addColumn<double>("aspect");
        QTest::newRow("wide") << QJsonObject{{QStringLiteral("width"), 300}, {QStringLiteral("height"), 200}} << 1.5;
        QTest::newRow("height 0") << QJsonObject{{QStringLiteral("width"), 300}, {QStringLiteral("height"), 0}}
                                  << 300.0;
        QTest::newRow("no width") << QJsonObject{{QStringLiteral("height"), 4}} << 0.25;
        QTest::newRow("width 0") << QJsonObject{{QStringLiteral("width"), 0}, {QStringLiteral("height"), 4}} << 0.25;
        QTest::newRow("absurd") << QJsonObject{{QStringLiteral("width"), 1e300}, {QStringLiteral("height"), -5}}
                                << 100000.0;
    }

    void screenshots()
    {
        QFETCH(QJsonObject, size);
        QFETCH(double, aspect);
        QJsonObject reply = size;
        reply.insert(QStringLiteral("image"), QString::fromLatin1(pngOf(3, 2).toBase64()));
        reply.insert(QStringLiteral("windowId"), 7);
        reply.insert(QStringLiteral("x"), 1);
        bridge->route("POST", QStringLiteral("/desktop"), FakeBridge::Reply::json(reply));
        wait(remote->desktop().desktop({{QStringLiteral("action"), QStringLiteral("screenshot")}}));
        QCOMPARE(remote->desktop().desktopImage().size(), QSize(3, 2));
        QCOMPARE(remote->desktop().desktopAspect(), aspect);
        QCOMPARE(remote->desktop().desktopFrame().value(QStringLiteral("windowId")).toInt(), 7);
        QVERIFY(!remote->desktop().desktopFrame().contains(QStringLiteral("image")));
    }

    void actionsCarryTheFrameAndFetchANewImage()
    {
        const QJsonObject shot{{QStringLiteral("image"), QString::fromLatin1(pngOf(4, 2).toBase64())},
                               {QStringLiteral("windowId"), 7},
                               {QStringLiteral("x"), 10},
                               {QStringLiteral("y"), 20},
                               {QStringLiteral("width"), 400},
                               {QStringLiteral("height"), 200}};
        bridge->route("POST", QStringLiteral("/desktop"), FakeBridge::Reply::json(shot));
        wait(remote->desktop().desktop({{QStringLiteral("action"), QStringLiteral("screenshot")}}));
        wait(remote->desktop().desktop(
            {{QStringLiteral("action"), QStringLiteral("click")}, {QStringLiteral("x"), 99}}));
        const auto requests = bridge->requests(QStringLiteral("/desktop"));
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(0).json(), (QJsonObject{{QStringLiteral("action"), QStringLiteral("screenshot")}}));
        QCOMPARE(requests.at(1).json(), (QJsonObject{{QStringLiteral("action"), QStringLiteral("click")},
                                                     {QStringLiteral("x"), 99},
                                                     {QStringLiteral("y"), 20},
                                                     {QStringLiteral("windowId"), 7},
                                                     {QStringLiteral("width"), 400},
                                                     {QStringLiteral("height"), 200}}));
        QCOMPARE(requests.at(2).json(), (QJsonObject{{QStringLiteral("action"), QStringLiteral("screenshot")}}));
    }

    void unreadableScreenshotKeepsTheLastOne()
    {
        bridge->routeOnce(
            "POST", QStringLiteral("/desktop"),
            FakeBridge::Reply::json({{QStringLiteral("image"), QString::fromLatin1(pngOf(4, 2).toBase64())},
                                     {QStringLiteral("width"), 400},
                                     {QStringLiteral("height"), 200},
                                     {QStringLiteral("windowId"), 1}}));
        bridge->routeOnce("POST", QStringLiteral("/desktop"),
                          FakeBridge::Reply::json({{QStringLiteral("image"), QStringLiteral("not base64!")},
                                                   {QStringLiteral("width"), 10},
                                                   {QStringLiteral("height"), 10},
                                                   {QStringLiteral("windowId"), 2}}));
        bridge->routeOnce(
            "POST", QStringLiteral("/desktop"),
            FakeBridge::Reply::json({{QStringLiteral("image"), QString::fromLatin1(QByteArray("text").toBase64())},
                                     {QStringLiteral("windowId"), 3}}));
        const QJsonObject screenshot{{QStringLiteral("action"), QStringLiteral("screenshot")}};
        for (int round = 0; round < 3; ++round)
            wait(remote->desktop().desktop(screenshot));
        QCOMPARE(remote->desktop().desktopAspect(), 2.0);
        QCOMPARE(remote->desktop().desktopFrame().value(QStringLiteral("windowId")).toInt(), 1);
        QCOMPARE(remote->desktop().desktopImage().size(), QSize(4, 2));
    }

    void attachmentImportsAreCounted()
    {
        QSignalSpy changed(&remote->chats(), &ChatsState::photoImportsChanged);
        remote->chats().beginAttachmentImport(QStringLiteral("A"));
        remote->chats().beginAttachmentImport(QStringLiteral("A"));
        remote->chats().finishAttachmentImport(QStringLiteral("A"));
        QVERIFY(remote->chats().photoImports().contains(QStringLiteral("A")));
        remote->chats().finishAttachmentImport(QStringLiteral("A"));
        QVERIFY(remote->chats().photoImports().isEmpty());
        remote->chats().finishAttachmentImport(QStringLiteral("A"));
        remote->chats().beginAttachmentImport(QStringLiteral("A"));
        QVERIFY(remote->chats().photoImports().contains(QStringLiteral("A")));
        QCOMPARE(changed.count(), 3);
    }

    void photoDraftsAreStoredOnEveryChange()
    {
        const ChatAttachment photo{QString(64, QLatin1Char('c')), std::nullopt};
        const ChatAttachment file{QString(64, QLatin1Char('d')), QStringLiteral("notes.txt")};
        remote->chats().setPhotoDrafts({{QStringLiteral("A"), {photo, file}}});
        QCOMPARE(UserDefaults::standard().data(QStringLiteral("photo-drafts-p")),
                 std::optional(QByteArray("{\"A\":[{\"id\":\"") + QByteArray(64, 'c') +
                               "\"},{\"filename\":\"notes.txt\",\"id\":\"" + QByteArray(64, 'd') + "\"}]}"));
        remote.reset();
        Remote restarted(QStringLiteral("p"));
        QCOMPARE(restarted.chats().photoDrafts().value(QStringLiteral("A")), (QList<ChatAttachment>{photo, file}));
    }

    void unsupportedRequestIsReported()
    {
        bridge->route("POST", QStringLiteral("/diagnostics/requests"),
                      FakeBridge::Reply::error(500, QStringLiteral("no")));
        wait(
            remote->approvals().reportUnsupportedRequest(QJsonObject{{QStringLiteral("method"), QStringLiteral("x")}}));
        wait(remote->approvals().reportUnsupportedRequest(QJsonObject{{QStringLiteral("id"), 12}}));
        const auto requests = bridge->requests(QStringLiteral("/diagnostics/requests"));
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).json(), (QJsonObject{{QStringLiteral("id"), QString()}}));
        QCOMPARE(requests.at(1).json(), (QJsonObject{{QStringLiteral("id"), 12}}));
    }
};

QUILLMAR_TEST(MediaTest)
#include "MediaTest.moc"
