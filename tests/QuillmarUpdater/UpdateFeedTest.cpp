#include "StoreFixture.h"
#include "TestRegistry.h"
#include "UpdateFixture.h"
#include "UpdateSignature.h"

#include <QSignalSpy>
#include <QTest>

namespace {
const QString wrongSize = QStringLiteral("The download's size does not match the update feed, so it was not kept.");
const QString downloadNotSigned =
    QStringLiteral("The download's signature does not match this build's update key, so it was not kept.");
} // namespace

class UpdateFeedTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!UpdateFixture::minisignAvailable())
            QSKIP("minisign is not installed (scripts/setup installs it)");
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("inTests");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://example.com/feed.json" << false << true;
        QTest::newRow("http elsewhere") << "http://example.com/feed.json" << true << false;
        QTest::newRow("http loopback, tests") << "http://127.0.0.1:8080/feed.json" << true << true;
        QTest::newRow("http loopback, program") << "http://127.0.0.1:8080/feed.json" << false << false;
        QTest::newRow("file") << "file:///tmp/feed.json" << true << false;
        QTest::newRow("credentials") << "https://me:secret@example.com/feed.json" << false << false;
        QTest::newRow("no host") << "https:///feed.json" << false << false;
    }

    void addresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, inTests);
        QFETCH(bool, accepted);
        QCOMPARE(UpdateFeed::acceptableAddress(QUrl(url), inTests), accepted);
    }

    // The signature rules on their own: only the key's prehashed signature of these very bytes, with its
    // trusted comment as signed.
    void signatures_data()
    {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("valid");
        QTest::newRow("good") << "ours" << "" << true;
        QTest::newRow("another key") << "theirs" << "" << false;
        QTest::newRow("file changed") << "ours" << "file" << false;
        QTest::newRow("trusted comment changed") << "ours" << "comment" << false;
        QTest::newRow("legacy algorithm") << "ours" << "legacy" << false;
        QTest::newRow("truncated") << "ours" << "truncated" << false;
    }

    void signatures()
    {
        QFETCH(QString, signer);
        QFETCH(QString, change);
        QFETCH(bool, valid);
        UpdateFixture f;
        QByteArray bytes = "{\"releases\": []}";
        auto signature = f.sign(bytes, signer == "ours" ? f.key : f.otherKey, change == "legacy");
        if (change == "file")
            bytes.append(' ');
        if (change == "comment")
            signature.replace("release feed", "release feeb");
        if (change == "truncated")
            signature.truncate(signature.indexOf("trusted comment"));
        const auto key = UpdateSignature::parsePublicKey(f.key.publicKey);
        QVERIFY(key);
        QCOMPARE(UpdateSignature::verify(*key, UpdateSignature::hash(bytes), signature), valid);
    }

    // The feed's signature is checked before the feed is read; only a sound, newer release is offered.
    void feeds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<UpdateController::State>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("found");
        using State = UpdateController::State;
        QTest::newRow("good, newer") << "newer" << State::Available << "Version 2.0 \u00B7 Build 7 is available." << "7";
        QTest::newRow("good, newest of several") << "several" << State::Available
                                                 << "Version 3.0 \u00B7 Build 12 is available." << "12";
        QTest::newRow("good, nothing newer") << "older" << State::UpToDate << "Notes is up to date." << "";
        QTest::newRow("tampered") << "tampered" << State::Failed << UpdateController::wrongSignatureMessage << "";
        QTest::newRow("wrong key") << "wrong key" << State::Failed << UpdateController::wrongSignatureMessage << "";
        QTest::newRow("unsigned") << "unsigned" << State::Failed << UpdateController::unsignedFeedMessage << "";
        QTest::newRow("signed, not a feed")
            << "garbage" << State::Failed << "The update feed could not be read: it is not a list of releases." << "";
        QTest::newRow("release on plain http elsewhere") << "insecure release" << State::UpToDate
                                                          << "Notes is up to date." << "";
    }

    void feeds()
    {
        QFETCH(QString, kind);
        QFETCH(UpdateController::State, state);
        QFETCH(QString, message);
        QFETCH(QString, found);
        UpdateFixture f;
        QByteArray feed = UpdateFixture::feed({f.release("7", "2.0", 10)});
        if (kind == "several")
            feed = UpdateFixture::feed({f.release("7", "2.0", 10), f.release("12", "3.0", 10),
                                        f.release("9", "2.5", 10), f.release("", "9.9", 10)});
        if (kind == "older")
            feed = UpdateFixture::feed({f.release("5", "1.0", 10), f.release("4", "0.9", 10)});
        if (kind == "garbage")
            feed = "[\"releases\"]";
        if (kind == "insecure release") {
            auto release = f.release("7", "2.0", 10);
            release["url"] = "http://example.com/Quillmar-2.0.tar.gz";
            feed = UpdateFixture::feed({release});
        }
        auto signature = kind == "unsigned" ? QByteArray() : f.sign(feed, kind == "wrong key" ? f.otherKey : f.key);
        if (kind == "tampered")
            feed.replace("2.0", "2.1");
        f.serve("/feed.json", feed, signature);

        UpdateController updater(f.info(), f.options());
        QSignalSpy finished(&updater, &UpdateController::cycleFinished);
        QSignalSpy announced(&updater, &UpdateController::updateFound);
        QVERIFY(updater.start());
        updater.checkInBackground();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(updater.state(), state);
        QCOMPARE(updater.message(), message);
        QCOMPARE(finished.first().first().toString(), state == UpdateController::State::Failed ? message : QString());
        QCOMPARE(announced.size(), found.isEmpty() ? 0 : 1);
        if (!found.isEmpty())
            QCOMPARE(announced.first().at(1).toString(), found);
        // The feed is never parsed unsigned: nothing was fetched beyond the feed and its signature.
        QCOMPARE(f.server.requests().size(), 2);
    }

    // A download is kept only when its size and signature match; otherwise nothing is left behind.
    void downloads_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("verified") << "good" << "";
        QTest::newRow("smaller than announced") << "smaller" << wrongSize;
        QTest::newRow("larger than announced") << "larger" << "The download failed: it is larger than 4096 bytes.";
        QTest::newRow("unsigned") << "unsigned" << downloadNotSigned;
        QTest::newRow("tampered") << "tampered" << downloadNotSigned;
        QTest::newRow("signed by another key") << "wrong key" << downloadNotSigned;
    }

    void downloads()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        UpdateFixture f;
        QByteArray archive(4096, 'q');
        auto signature = kind == "unsigned" ? QByteArray() : f.sign(archive, kind == "wrong key" ? f.otherKey : f.key);
        if (kind == "tampered")
            archive[100] = 'x';
        if (kind == "smaller")
            archive.chop(1);
        if (kind == "larger")
            archive.append(4096, 'q');
        f.serve("/Quillmar-2.0.tar.gz", archive, signature);
        const auto feed = UpdateFixture::feed({f.release("7", "2.0", 4096)});
        f.serve("/feed.json", feed, f.sign(feed, f.key));

        UpdateController updater(f.info(), f.options());
        QSignalSpy finished(&updater, &UpdateController::cycleFinished);
        QVERIFY(updater.start());
        updater.checkForUpdates();
        QTRY_COMPARE(updater.state(), UpdateController::State::Available);
        QCOMPARE(finished.size(), 0); // a user's check waits on the user
        updater.download();
        QTRY_COMPARE(finished.size(), 1);
        if (!message.isEmpty()) {
            QCOMPARE(updater.state(), UpdateController::State::Failed);
            QCOMPARE(updater.message(), message);
            QCOMPARE(f.downloads(), QStringList());
            QVERIFY(updater.downloadedFile().isEmpty());
            return;
        }
        QCOMPARE(updater.state(), UpdateController::State::Downloaded);
        QCOMPARE(f.downloads(), QStringList{"Quillmar-2.0.tar.gz"});
        QCOMPARE(updater.downloadedFile(), f.options().downloadFolder + "/Quillmar-2.0.tar.gz");
        QCOMPARE(UpdateFixture::read(updater.downloadedFile()), archive);
        // Readable by its owner only, and never made runnable.
        QCOMPARE(StoreFixture::mode(updater.downloadedFile()), 0600);
    }

    void downloadKeepsEarlierFiles()
    {
        UpdateFixture f;
        QDir().mkpath(f.options().downloadFolder);
        QFile earlier(f.options().downloadFolder + "/Quillmar-2.0.tar.gz");
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("mine");
        earlier.close();
        const QByteArray archive(64, 'q');
        f.serve("/Quillmar-2.0.tar.gz", archive, f.sign(archive, f.key));
        const auto feed = UpdateFixture::feed({f.release("7", "2.0", 64)});
        f.serve("/feed.json", feed, f.sign(feed, f.key));
        UpdateController updater(f.info(), f.options());
        QVERIFY(updater.start());
        updater.checkForUpdates();
        QTRY_COMPARE(updater.state(), UpdateController::State::Available);
        updater.download();
        QTRY_COMPARE(updater.state(), UpdateController::State::Downloaded);
        QCOMPARE(UpdateFixture::read(earlier.fileName()), QByteArray("mine"));
        QCOMPARE(UpdateFixture::read(updater.downloadedFile()), archive);
        QVERIFY(updater.downloadedFile().endsWith("/Quillmar-2.0 (2).tar.gz"));
    }

    // A feed that never ends or never comes is given up, within its bound.
    void feedBounds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("endless") << "endless" << "The update feed could not be read: it is larger than 1048576 bytes.";
        QTest::newRow("silent") << "silent" << "The update feed could not be read: it took too long.";
    }

    void feedBounds()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        UpdateFixture f;
        FakeBridge::Reply reply = FakeBridge::Reply::endlessBody();
        if (kind == "silent")
            reply.hold = true;
        f.server.route("GET", "/feed.json", reply);
        auto options = f.options();
        options.feedTimeoutMs = 500;
        UpdateController updater(f.info(), options);
        QVERIFY(updater.start());
        updater.checkInBackground();
        QTRY_COMPARE(updater.state(), UpdateController::State::Failed);
        QCOMPARE(updater.message(), message);
    }

    void startRefusesUnusableSettings_data()
    {
        QTest::addColumn<QString>("feed");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("error");
        QTest::newRow("plain http feed") << "http://example.com/feed.json" << "ours"
                                         << "The update feed's address is not an HTTPS address.";
        QTest::newRow("not a key") << "https://example.com/feed.json" << "RWQ="
                                   << "The update key is not a minisign public key.";
        QTest::newRow("good") << "https://example.com/feed.json" << "ours" << "";
    }

    void startRefusesUnusableSettings()
    {
        QFETCH(QString, feed);
        QFETCH(QString, key);
        QFETCH(QString, error);
        UpdateFixture f;
        auto info = f.info();
        info.feedURL = feed;
        if (key != "ours")
            info.publicKey = key;
        UpdateController updater(info);
        QString reason;
        QCOMPARE(updater.start(&reason), error.isEmpty());
        QCOMPARE(reason, error);
    }
};

QUILLMAR_TEST(UpdateFeedTest)
#include "UpdateFeedTest.moc"
