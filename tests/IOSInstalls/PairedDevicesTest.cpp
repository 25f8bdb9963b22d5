#include "Core/QuillmarError.h"
#include "IOSInstalls/MobileInstallLease.h"
#include "IOSInstalls/PairedMobileDevice.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTest>
#include <sys/stat.h>

namespace {
const QString phoneId = QStringLiteral("1B0D7C6E-2F3A-4B5C-8D9E-0F1A2B3C4D5E");

// One device record in the nested layout ("properties"), with the given overrides of its parts.
QJsonObject nested(const QString &identifier, const QJsonObject &hardware, const QJsonObject &connection,
                   const QJsonObject &state = {})
{
    return QJsonObject{
        {"identifier", identifier},
        {"properties", QJsonObject{{"hardware", hardware}, {"connection", connection}, {"state", state}}}};
}

QJsonObject flat(const QString &identifier, const QJsonObject &hardware, const QJsonObject &connection,
                 const QJsonObject &device = {})
{
    return QJsonObject{{"identifier", identifier},
                       {"hardwareProperties", hardware},
                       {"connectionProperties", connection},
                       {"deviceProperties", device}};
}

QJsonObject phoneHardware(const QString &type = QStringLiteral("iPhone"))
{
    return QJsonObject{{"reality", "physical"},
                       {"deviceType", type},
                       {"udid", "00008110-001A2B3C4D5E6F70"},
                       {"marketingName", "iPhone 13 Pro"},
                       {"productType", "iPhone14,2"}};
}

QJsonObject wired(const QString &pairing = QStringLiteral("paired"))
{
    return QJsonObject{{"pairingState", pairing}, {"state", "connected"}, {"transportType", "wired"}};
}

QJsonObject listing(const QJsonArray &records)
{
    return QJsonObject{{"result", QJsonObject{{"devices", records}}}};
}

QString anotherId(int n)
{
    return QStringLiteral("1B0D7C6E-2F3A-4B5C-8D9E-0F1A2B3C4D%1").arg(n, 2, 10, QLatin1Char('0'));
}
} // namespace

class PairedDevicesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bothLayoutsGiveTheSameDevice()
    {
        const QJsonObject name{{"name", "Ada's iPhone"}};
        const auto a = PairedMobileDevice::fromRecord(nested(phoneId, phoneHardware(), wired(), name));
        const auto b = PairedMobileDevice::fromRecord(flat(phoneId, phoneHardware(), wired(), name));
        QVERIFY(a && b);
        QCOMPARE(*a, *b);
        QCOMPARE(a->id, phoneId);
        QCOMPARE(a->name, QStringLiteral("Ada's iPhone"));
        QCOMPARE(a->model, QStringLiteral("iPhone 13 Pro"));
        QCOMPARE(a->kind, QStringLiteral("iPhone"));
        QVERIFY(a->paired && a->connected);
        QCOMPARE(a->wirelessIdentifier, std::optional<QString>(QStringLiteral("00008110-001A2B3C4D5E6F70")));
        QCOMPARE(a->connectionLabel, QStringLiteral("USB"));
    }

    void recordsThatArePassedOver_data()
    {
        QTest::addColumn<QJsonObject>("record");
        auto hardware = [](const char *key, const QJsonValue &value) {
            auto h = phoneHardware();
            if (value.isUndefined())
                h.remove(QLatin1StringView(key));
            else
                h.insert(QLatin1StringView(key), value);
            return h;
        };
        QTest::newRow("simulator") << nested(phoneId, hardware("reality", "virtual"), wired());
        QTest::newRow("no reality") << nested(phoneId, hardware("reality", QJsonValue::Undefined), wired());
        QTest::newRow("reality not text") << nested(phoneId, hardware("reality", true), wired());
        QTest::newRow("watch") << nested(phoneId, hardware("deviceType", "appleWatch"), wired());
        QTest::newRow("no type") << nested(phoneId, hardware("deviceType", QJsonValue::Undefined), wired());
        QTest::newRow("pairing unknown") << nested(phoneId, phoneHardware(), wired("unsupported"));
        QTest::newRow("no pairing") << nested(phoneId, phoneHardware(), QJsonObject{{"state", "connected"}});
        QTest::newRow("identifier not a UUID") << nested("00008110-001A2B3C4D5E6F70", phoneHardware(), wired());
        QTest::newRow("no identifier") << nested(QString(), phoneHardware(), wired());
    }
    void recordsThatArePassedOver()
    {
        QFETCH(QJsonObject, record);
        QVERIFY(!PairedMobileDevice::fromRecord(record));
    }

    void connectionLabels_data()
    {
        QTest::addColumn<QJsonObject>("connection");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("label");
        auto connection = [](const char *state, const char *tunnel, const char *transport) {
            QJsonObject c{{"pairingState", "unpaired"}};
            if (state)
                c.insert("state", state);
            if (tunnel)
                c.insert("tunnelState", tunnel);
            if (transport)
                c.insert("transportType", transport);
            return c;
        };
        QTest::newRow("tunnel over Wi-Fi")
            << connection("disconnected", "connected", "localNetwork") << true << "Wi-Fi";
        QTest::newRow("tunnel wired") << connection(nullptr, "connected", "wired") << true << "USB";
        QTest::newRow("usb") << connection("connected", nullptr, "usb") << true << "USB";
        QTest::newRow("no transport") << connection(nullptr, "connected", nullptr) << true << "Connected";
        QTest::newRow("not connected") << connection("disconnected", "disconnected", "wired") << false
                                       << "Not connected";
    }
    void connectionLabels()
    {
        QFETCH(QJsonObject, connection);
        QFETCH(bool, connected);
        QFETCH(QString, label);
        const auto device = PairedMobileDevice::fromRecord(flat(phoneId, phoneHardware(), connection));
        QVERIFY(device);
        QVERIFY(!device->paired);
        QCOMPARE(device->connected, connected);
        QCOMPARE(device->connectionLabel, label);
        QCOMPARE(device->name, QStringLiteral("iPhone / iPad")); // no device name
    }

    void modelAndHardwareIdentifierFallBack()
    {
        auto hardware = phoneHardware();
        hardware.remove("marketingName");
        hardware.remove("udid");
        auto record = nested(phoneId, hardware, wired());
        // The UDID of the flat layout's hardware serves when the nested one has none.
        record.insert("hardwareProperties", QJsonObject{{"udid", "00008110-AAAAAAAAAAAAAAAA"}});
        auto device = PairedMobileDevice::fromRecord(record);
        QVERIFY(device);
        QCOMPARE(device->model, QStringLiteral("iPhone14,2"));
        QCOMPARE(device->wirelessIdentifier, std::optional<QString>(QStringLiteral("00008110-AAAAAAAAAAAAAAAA")));

        hardware.remove("productType");
        device = PairedMobileDevice::fromRecord(flat(phoneId, hardware, wired()));
        QVERIFY(device);
        QCOMPARE(device->model, QString());
        QCOMPARE(device->wirelessIdentifier, std::nullopt);
    }

    void ordersTheList()
    {
        const auto notConnected = QJsonObject{{"pairingState", "paired"}, {"state", "disconnected"}};
        const QJsonArray records{
            flat(anotherId(1), phoneHardware(), wired("unpaired"), {{"name", "Unpaired iPhone"}}),
            flat(anotherId(2), phoneHardware("iPad"), notConnected, {{"name", "Far iPad"}}),
            flat(anotherId(3), phoneHardware("iPad"), wired(), {{"name", "A iPad"}}),
            flat(anotherId(4), phoneHardware(), wired(), {{"name", "iPhone 10"}}),
            flat(anotherId(5), phoneHardware(), wired(), {{"name", "iphone 2"}}),
            flat(anotherId(6), phoneHardware("appleTV"), wired(), {{"name", "TV"}}),
            flat(anotherId(7), phoneHardware(), wired(), {{"name", "iPhone 10"}}),
        };
        QStringList order;
        for (const auto &device : parseDevices(listing(records)))
            order.append(device.id.right(2));
        // Paired first (also when not connected), then connected, then iPhones, then by name with digits by
        // value and case ignored; equal devices keep the tool's order.
        QCOMPARE(order, (QStringList{"05", "04", "07", "03", "02", "01"}));
    }

    void malformedListsGiveNoDevices_data()
    {
        QTest::addColumn<QJsonObject>("listing");
        QTest::newRow("empty") << QJsonObject();
        QTest::newRow("no devices") << QJsonObject{{"result", QJsonObject()}};
        QTest::newRow("devices not a list") << QJsonObject{{"result", QJsonObject{{"devices", "none"}}}};
        QTest::newRow("result not an object") << QJsonObject{{"result", QJsonArray{}}};
        QTest::newRow("records not objects") << listing(QJsonArray{1, "two", QJsonArray{}});
    }
    void malformedListsGiveNoDevices()
    {
        QFETCH(QJsonObject, listing);
        QVERIFY(parseDevices(listing).isEmpty());
    }

    void leaseIsOnePerDevice()
    {
        auto first = MobileInstallLease::acquire(phoneId.toLower());
        QVERIFY(first);
        const auto path = QDir(MobileInstallLease::folder()).filePath(phoneId + QStringLiteral(".lock"));
        QVERIFY(QFileInfo::exists(path));
        struct stat status
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
        // Identifiers that differ in case share the lock.
        QCOMPARE(
            acquireFailure(phoneId),
            QStringLiteral("Another Quillmar window or copy is already updating this device. Wait for it to finish."));
        QVERIFY(MobileInstallLease::acquire(anotherId(9)));
        first.reset();
        QVERIFY(MobileInstallLease::acquire(phoneId));
    }

    void leaseRefusedWhileAnotherProcessHoldsIt()
    {
        QDir().mkpath(MobileInstallLease::folder());
        const auto path = QDir(MobileInstallLease::folder()).filePath(phoneId + QStringLiteral(".lock"));
        QProcess holder;
        holder.start(QStringLiteral("flock"), {path, QStringLiteral("sh"), QStringLiteral("-c"),
                                               QStringLiteral("echo held; exec cat >/dev/null")});
        QTRY_VERIFY(holder.canReadLine() || holder.state() == QProcess::NotRunning);
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
        QCOMPARE(
            acquireFailure(phoneId),
            QStringLiteral("Another Quillmar window or copy is already updating this device. Wait for it to finish."));
        // Its input ends, so it ends and lets the lock go.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished());
        QVERIFY(MobileInstallLease::acquire(phoneId));
    }

    void leaseRefusals()
    {
        TestEnvironment::current()->renew();
        QCOMPARE(acquireFailure(QString()), QStringLiteral("Choose a paired device first."));
        QVERIFY(!QFileInfo::exists(MobileInstallLease::folder())); // the file system was not touched
        QCOMPARE(acquireFailure(QStringLiteral("../../escape")), QStringLiteral("Choose a paired device first."));
        // A link in the lock file's place is not followed.
        QDir().mkpath(MobileInstallLease::folder());
        const auto target = QDir(MobileInstallLease::folder()).filePath(QStringLiteral("elsewhere"));
        QFile::link(target, QDir(MobileInstallLease::folder()).filePath(phoneId + QStringLiteral(".lock")));
        QCOMPARE(acquireFailure(phoneId), QStringLiteral("Could not prepare the device installation lock."));
        QVERIFY(!QFileInfo::exists(target));
    }

private:
    static QString acquireFailure(const QString &identifier)
    {
        try {
            MobileInstallLease::acquire(identifier);
        } catch (const QuillmarError &error) {
            return error.localizedDescription();
        }
        return QString();
    }
};

QUILLMAR_TEST(PairedDevicesTest)
#include "PairedDevicesTest.moc"
