#include "IOSInstalls/MobileInstallError.h"
#include "IOSInstalls/MobileInstaller.h"
#include "PayloadFixtures.h"
#include "Platform/AppPaths.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <plist/plist.h>

namespace {
// Writes a zip of the given entries: name → text, or name → {"link": target} for a symbolic link.
void writeZip(const QString &path, const QJsonObject &entries)
{
    static const char *script = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, body in json.loads(sys.argv[2]).items():
        if isinstance(body, dict):
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = 0o120777 << 16
            z.writestr(info, body["link"])
        else:
            z.writestr(name, body)
)";
    QProcess python;
    python.start(QStringLiteral(QUILLMAR_PYTHON),
                 {QStringLiteral("-c"), QString::fromUtf8(script), path,
                  QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact))});
    QVERIFY(python.waitForFinished());
    QCOMPARE(python.exitCode(), 0);
}

QJsonObject goodZip(const AppInfo &info = {})
{
    return QJsonObject{{"MobileClient/Quillmar.app/Info.plist", QString::fromUtf8(infoPlist(info))},
                       {"MobileClient/Quillmar.app/Quillmar", "binary"}};
}

QByteArray binaryPlist(const QByteArray &xml)
{
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    QByteArray result(bytes, int(length));
    std::free(bytes);
    plist_free(root);
    return result;
}

DeviceTools::Command noDevices()
{
    return [](QStringList, int) -> QCoro::Task<QJsonObject> {
        co_return QJsonObject{{"info", QJsonObject{{"outcome", "success"}}},
                              {"result", QJsonObject{{"devices", QJsonArray()}}}};
    };
}

QString unpacked()
{
    return QDir(AppPaths::caches()).filePath(QStringLiteral("Quillmar/MobilePayload/41/MobileClient"));
}

const QString notThisRelease =
    QStringLiteral("The included iPhone app does not match this release. Install the latest Quillmar.");
const QString notPrepared = QStringLiteral("The included mobile app could not be prepared. Install Quillmar again.");
} // namespace

class PayloadTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    std::unique_ptr<UserDefaults> m_store;

    std::unique_ptr<MobileInstaller> installer(std::optional<QString> folder, QString archive = {},
                                               std::optional<QString> expected = QStringLiteral("41"))
    {
        MobileInstaller::Setup setup;
        setup.payloadFolder = folder;
        setup.payloadArchive = [archive] { return archive; };
        setup.expectedBuild = expected;
        setup.command = noDevices();
        setup.wirelessCommand = [](QString) -> QCoro::Task<void> { co_return; };
        setup.preferences = m_store.get();
        return std::make_unique<MobileInstaller>(std::move(setup));
    }

private Q_SLOTS:
    void init()
    {
        m_store = std::make_unique<UserDefaults>(m_folder.filePath(QUuid::createUuid().toString() + ".sqlite"));
    }

    void checksTheApp_data()
    {
        QTest::addColumn<AppInfo>("info");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::addColumn<QString>("failure");
        const std::optional<QString> build = QStringLiteral("41");
        QTest::newRow("XML") << AppInfo{} << false << build << QString();
        QTest::newRow("binary") << AppInfo{} << true << build << QString();
        QTest::newRow("any build without one expected")
            << AppInfo{.build = "7"} << false << std::optional<QString>() << QString();
        QTest::newRow("other identifier")
            << AppInfo{.identifier = "com.brennock.Quillmar.Client"} << false << build << notThisRelease;
        QTest::newRow("no iPhone platform")
            << AppInfo{.platforms = {"iPhoneSimulator"}} << false << build << notThisRelease;
        QTest::newRow("empty version") << AppInfo{.version = ""} << false << build << notThisRelease;
        QTest::newRow("no build") << AppInfo{.build = ""} << false << build << notThisRelease;
        QTest::newRow("other build") << AppInfo{.build = "42"} << true << build << notThisRelease;
    }
    void checksTheApp()
    {
        QFETCH(AppInfo, info);
        QFETCH(bool, binary);
        QFETCH(std::optional<QString>, expected);
        QFETCH(QString, failure);
        const auto folder = writePayload(m_folder.filePath(QTest::currentDataTag()), info,
                                         binary ? binaryPlist(infoPlist(info)) : QByteArray());
        const auto app = QDir(folder).filePath("Quillmar.app");
        try {
            const auto release = MobileInstaller::readRelease(app, expected);
            QVERIFY(failure.isEmpty());
            QCOMPARE(release, (MobileRelease{app, info.version, info.build}));
        } catch (const QuillmarError &error) {
            QCOMPARE(error.localizedDescription(), failure);
        }
    }

    void unreadableInfoFailsWithAReason()
    {
        const auto folder = writePayload(m_folder.filePath("garbage"), {}, "not a property list");
        try {
            MobileInstaller::readRelease(QDir(folder).filePath("Quillmar.app"), QStringLiteral("41"));
            QFAIL("A file that is no property list was read.");
        } catch (const QuillmarError &error) {
            QVERIFY2(
                error.localizedDescription().endsWith(QStringLiteral("Info.plist is not a readable property list.")),
                qPrintable(error.localizedDescription()));
        }
        QDir(folder).removeRecursively();
        try {
            MobileInstaller::readRelease(QDir(folder).filePath("Quillmar.app"), QStringLiteral("41"));
            QFAIL("A missing file was read.");
        } catch (const QuillmarError &error) {
            QVERIFY2(error.localizedDescription().startsWith(QStringLiteral("Could not read ")),
                     qPrintable(error.localizedDescription()));
        }
    }

    void noPayloadAtAll()
    {
        auto install = installer(std::nullopt);
        wait(install->refreshDevices());
        QVERIFY(!install->release());
        // The refresh goes on to the devices; its own closing text follows.
        QCOMPARE(install->status(), QStringLiteral("Connect your iPhone or iPad by USB and unlock it, then refresh."));
        auto checked = installer(std::nullopt);
        bool sawNoPayload = false;
        connect(checked.get(), &MobileInstaller::statusChanged, this, [&] {
            sawNoPayload =
                sawNoPayload ||
                checked->status() ==
                    QStringLiteral("This Quillmar does not include an iPhone build. Install the latest Quillmar.");
        });
        wait(checked->refreshDevices());
        QVERIFY(sawNoPayload);
    }

    void unpacksOnceThenReuses()
    {
        const auto zip = m_folder.filePath("MobileClient.zip");
        writeZip(zip, goodZip());
        auto first = installer(std::nullopt, zip);
        wait(first->refreshDevices());
        QVERIFY(first->release());
        QCOMPARE(first->release()->app, QDir(unpacked()).filePath("Quillmar.app"));
        QCOMPARE(first->payloadFolder(), std::optional(unpacked()));
        QCOMPARE(QDir(QFileInfo(unpacked()).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"MobileClient"});

        // A later start of the same build takes the unpacked folder; a broken archive is not even read.
        QFile::remove(zip);
        QFile broken(zip);
        broken.open(QIODevice::WriteOnly);
        broken.write("broken");
        broken.close();
        auto later = installer(std::nullopt, zip);
        wait(later->refreshDevices());
        QVERIFY(later->release());
    }

    void hostileArchivesAreRefused_data()
    {
        QTest::addColumn<QJsonObject>("entries");
        auto climbing = goodZip();
        climbing.insert("MobileClient/../../escaped", "x");
        auto absolute = goodZip();
        absolute.insert("/tmp/quillmar-absolute-entry", "x");
        auto link = goodZip();
        link.insert("MobileClient/Quillmar.app/out", QJsonObject{{"link", "/etc"}});
        auto otherBuild = goodZip(AppInfo{.build = "40"});
        QTest::newRow("climbing") << climbing;
        QTest::newRow("absolute") << absolute;
        QTest::newRow("link out") << link;
        QTest::newRow("other build") << otherBuild;
        QTest::newRow("not a zip") << QJsonObject();
    }
    void hostileArchivesAreRefused()
    {
        QFETCH(QJsonObject, entries);
        TestEnvironment::current()->renew();
        const auto zip = m_folder.filePath(QStringLiteral("%1.zip").arg(QTest::currentDataTag()));
        if (entries.isEmpty()) {
            QFile file(zip);
            file.open(QIODevice::WriteOnly);
            file.write("PK not really");
        } else {
            writeZip(zip, entries);
        }
        auto install = installer(std::nullopt, zip);
        QStringList statuses;
        connect(install.get(), &MobileInstaller::statusChanged, this, [&] { statuses.append(install->status()); });
        wait(install->refreshDevices());
        QVERIFY(!install->release());
        QVERIFY2(statuses.contains(notPrepared) || statuses.contains(notThisRelease), qPrintable(statuses.join('\n')));
        // Nothing is left in place, so the next start tries again.
        QVERIFY(!QFileInfo::exists(unpacked()));
        QCOMPARE(QDir(QFileInfo(unpacked()).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        QVERIFY(!QFileInfo::exists(QDir(AppPaths::caches()).filePath("escaped")));
        QVERIFY(!QFileInfo::exists("/tmp/quillmar-absolute-entry"));
    }

    void importReplacesThePayload()
    {
        const auto included = writePayload(m_folder.filePath("included"));
        auto install = installer(included);
        wait(install->refreshDevices());
        QCOMPARE(install->release()->app, QDir(included).filePath("Quillmar.app"));

        const auto wrong = writePayload(m_folder.filePath("wrong"), AppInfo{.build = "40"});
        QCOMPARE(failureOf(install->importRegisteredPayload(wrong)), notThisRelease);
        QCOMPARE(install->payloadFolder(), std::optional(included));
        QVERIFY(!m_store->contains("registered-mobile-payload"));
        QCOMPARE(install->release()->app, QDir(included).filePath("Quillmar.app"));

        const auto signedFolder = writePayload(m_folder.filePath("signed"), AppInfo{.version = "1.4.1"});
        QCOMPARE(failureOf(install->importRegisteredPayload(signedFolder)), QString());
        QCOMPARE(install->release()->version, QStringLiteral("1.4.1"));
        QCOMPARE(
            install->status(),
            QStringLiteral("Registered-device build imported. Select Install to install it on the connected iPhone."));
        QCOMPARE(m_store->string("registered-mobile-payload"), std::optional(signedFolder));

        // The next start takes the imported build while its app is there.
        QCOMPARE(installer(included)->payloadFolder(), std::optional(signedFolder));
        QDir(signedFolder).removeRecursively();
        QCOMPARE(installer(included)->payloadFolder(), std::optional(included));
        QCOMPARE(m_store->string("registered-mobile-payload"), std::optional(signedFolder));
    }
};

QUILLMAR_TEST(PayloadTest)
#include "PayloadTest.moc"
