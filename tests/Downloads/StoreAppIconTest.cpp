#include "Downloads/StoreAppIconModel.h"

#include "DownloadsFixtures.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

using namespace DownloadsTest;

namespace {
QByteArray pngBytes(int side, QColor color)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG padded to exactly `size` bytes with bytes after its end, which decoders ignore.
QByteArray paddedPng(qint64 size)
{
    auto bytes = pngBytes(8, Qt::red);
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}
} // namespace

Q_DECLARE_METATYPE(FakeBridge::Reply)

class StoreAppIconTest : public QObject, ConnectedFakeClient
{
    Q_OBJECT

private Q_SLOTS:
    void init() { start(); }
    void cleanup() { stop(); }

    void loads_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<FakeBridge::Reply>("reply");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("image");
        const auto png = FakeBridge::Reply::bytes(pngBytes(32, Qt::blue));
        QTest::newRow("image") << "i1" << true << "" << png << true << true << true;
        QTest::newRow("no icon") << "" << true << "" << png << false << false << false;
        QTest::newRow("disconnected") << "i1" << false << "" << png << false << false << false;
        QTest::newRow("relay profile") << "i1" << true << "icloud://6F9619FF-8B86-D011-B42D-00C04FC964FF" << png
                                       << false << false << false;
        QTest::newRow("a name that is no segment") << ".." << true << "" << png << false << false << false;
        QTest::newRow("404") << "i1" << true << "" << FakeBridge::Reply::error(404, "gone") << true << false << false;
        QTest::newRow("500") << "i1" << true << "" << FakeBridge::Reply::bytes(pngBytes(8, Qt::red), 500) << true
                             << false << false;
        QTest::newRow("2,097,151 bytes") << "i1" << true << "" << FakeBridge::Reply::bytes(paddedPng(2097151)) << true
                                         << true << true;
        QTest::newRow("2,097,152 bytes") << "i1" << true << "" << FakeBridge::Reply::bytes(paddedPng(2097152)) << true
                                         << false << false;
        QTest::newRow("not an image") << "i1" << true << "" << FakeBridge::Reply::bytes("<html>") << true << true
                                      << false;
    }

    void loads()
    {
        QFETCH(QString, icon);
        QFETCH(bool, connected);
        QFETCH(QString, endpoint);
        QFETCH(FakeBridge::Reply, reply);
        QFETCH(bool, sent);
        QFETCH(bool, kept);
        QFETCH(bool, image);
        setConnected(*remote, connected);
        if (!endpoint.isEmpty())
            remote->setEndpoint(endpoint);
        bridge->route("GET", QStringLiteral("/apps/icon/*"), reply);
        StoreAppIconModel model(remote.get(), icon);
        wait(model.load());
        QCOMPARE(bridge->count(QStringLiteral("/apps/icon/") + icon), sent ? 1 : 0);
        QCOMPARE(bridge->requests().size(), sent ? 1 : 0);
        QCOMPARE(model.data().isEmpty(), !kept);
        if (kept)
            QCOMPARE(model.data(), reply.body);
        QCOMPARE(!model.image().isNull(), image);
        if (sent)
            QCOMPARE(bridge->requests().first().header("authorization"), QByteArray("Bearer secret"));
    }

    void theNameIsOneSegment()
    {
        bridge->route("GET", QStringLiteral("/apps/icon/*"), FakeBridge::Reply::bytes(pngBytes(8, Qt::red)));
        StoreAppIconModel model(remote.get(), QStringLiteral("../../pair/start?x=1"));
        wait(model.load());
        QCOMPARE(bridge->requests().size(), 1);
        const auto target = bridge->requests().first().target;
        QVERIFY2(target.startsWith(QStringLiteral("/apps/icon/..%2F..%2Fpair%2Fstart%3F")), qPrintable(target));
        QVERIFY(!target.mid(11).contains(QLatin1Char('/')) && !target.contains(QLatin1Char('?')));
    }

    void anOldImageStaysUntilANewOneIsAccepted()
    {
        const auto first = pngBytes(16, Qt::blue);
        bridge->route("GET", QStringLiteral("/apps/icon/one"), FakeBridge::Reply::bytes(first));
        bridge->route("GET", QStringLiteral("/apps/icon/two"), FakeBridge::Reply::error(404, "gone"));
        const auto second = pngBytes(16, Qt::green);
        bridge->route("GET", QStringLiteral("/apps/icon/three"), FakeBridge::Reply::bytes(second));
        StoreAppIconModel model(remote.get(), QStringLiteral("one"));
        model.setShown(true);
        QTRY_COMPARE(model.data(), first);
        model.setIcon(QStringLiteral("two"));
        QTRY_COMPARE(bridge->count(QStringLiteral("/apps/icon/two")), 1);
        QTest::qWait(20);
        QCOMPARE(model.data(), first);
        model.setShown(false);
        model.setIcon(QStringLiteral("three"));
        QTest::qWait(20);
        QCOMPARE(bridge->count(QStringLiteral("/apps/icon/three")), 0);
        model.setShown(true);
        QTRY_COMPARE(model.data(), second);
    }
};

QUILLMAR_TEST(StoreAppIconTest)
#include "StoreAppIconTest.moc"
