#pragma once

// The stand-in registration service (tests/support/registration_service.py) on HTTPS at 127.0.0.1, its
// per-run authority trusted through the default TLS configuration, and a relay set up to use it.

#include "Core/Clock.h"
#include "IOSInstalls/PairedMobileDevice.h"
#include "Platform/UserDefaults.h"
#include "Registration/RegistrationRelay.h"

#include "RunTask.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

inline const QString publisherCredential = QStringLiteral("publisher-credential-0123456789-abcdefghijklmnop");
inline const QString testUdid = QStringLiteral("00008110-001A2B3C4D5E6F70");

class RegistrationServiceProcess
{
public:
    RegistrationServiceProcess()
    {
        m_process.setProgram(QStringLiteral("python3"));
        m_process.setArguments({QStringLiteral(QUILLMAR_SUPPORT_DIR "/registration_service.py"), m_folder.path(),
                                publisherCredential});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        const auto started = readLine();
        port = started.value(u"port").toInt();
        caPath = started.value(u"ca").toString();
        QFile ca(caPath);
        if (ca.open(QIODevice::ReadOnly)) {
            m_previous = QSslConfiguration::defaultConfiguration();
            auto configuration = m_previous;
            auto certificates = configuration.caCertificates();
            certificates.append(QSslCertificate::fromData(ca.readAll(), QSsl::Pem));
            configuration.setCaCertificates(certificates);
            QSslConfiguration::setDefaultConfiguration(configuration);
        }
    }
    ~RegistrationServiceProcess()
    {
        QSslConfiguration::setDefaultConfiguration(m_previous);
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(port); }

    QJsonObject command(const QJsonObject &command)
    {
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
        return readLine();
    }
    void setMode(const QString &mode, int status = 200)
    {
        command({{QStringLiteral("mode"), mode}, {QStringLiteral("status"), status}});
    }
    QJsonArray log() { return command({{QStringLiteral("log"), true}}).value(u"log").toArray(); }
    QJsonObject lastRequest()
    {
        const auto entries = log();
        return entries.isEmpty() ? QJsonObject() : entries.last().toObject();
    }
    QJsonObject record(const QString &id)
    {
        return command({{QStringLiteral("record"), id}}).value(u"record").toObject();
    }
    void seed(const QJsonObject &record) { command({{QStringLiteral("seed"), record}}); }

    int port = 0;
    QString caPath;

private:
    QJsonObject readLine()
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(120000))
                return {};
        }
        return QJsonDocument::fromJson(m_process.readLine()).object();
    }

    QTemporaryDir m_folder;
    QProcess m_process;
    QSslConfiguration m_previous;
};

// A relay over the service with an in-memory secret store, answering alerts as the test says.
struct RelayFixture
{
    explicit RelayFixture(const QString &origin, Clock *clock = nullptr, const QString &name = QStringLiteral("defaults"))
        : defaults(std::make_unique<UserDefaults>(TestEnvironment::current()->home() + u'/' + name
                                                  + QStringLiteral(".db")))
    {
        settings.endpoint = QUrl(origin + QStringLiteral("/quillmar/registration.php"));
        settings.teamIdentifier = QStringLiteral("ABCDE12345");
        this->clock = clock;
        make();
    }

    void make()
    {
        RegistrationRelay::Setup setup;
        setup.settings = settings;
        setup.defaults = defaults.get();
        setup.clock = clock;
        auto secretsState = secrets;
        setup.hooks.readSecret = [secretsState](const QString &account) { return secretsState->value(account); };
        setup.hooks.saveSecret = [secretsState, this](const QString &value, const QString &account) {
            if (refuseSaves)
                throw QuillmarError(QStringLiteral("Secret Service"), 3, QStringLiteral("The keyring is locked."));
            secretsState->insert(account, value);
        };
        setup.hooks.postNotification = [this](const RegistrationNotice &notice) { notices.append(notice); };
        setup.hooks.bringToFront = [this] { ++broughtToFront; };
        setup.hooks.showAlert = [this](RegistrationNotice notice) -> QCoro::Task<int> {
            alerts.append(notice);
            co_return answers.isEmpty() ? int(notice.buttons.size()) - 1 : answers.takeFirst();
        };
        setup.hooks.requestedBuild = [this] { return build; };
        relay = std::make_unique<RegistrationRelay>(std::move(setup));
    }

    void makePublisher() { secrets->insert(RegistrationRelay::publisherAccount, publisherCredential); }

    static PairedMobileDevice device(const QString &udid = testUdid)
    {
        PairedMobileDevice device;
        device.id = QStringLiteral("device-1");
        device.name = QStringLiteral("Ada\u2019s iPhone");
        device.wirelessIdentifier = udid;
        return device;
    }

    RegistrationSettings settings;
    std::unique_ptr<UserDefaults> defaults;
    Clock *clock = nullptr;
    std::shared_ptr<QHash<QString, QString>> secrets = std::make_shared<QHash<QString, QString>>();
    bool refuseSaves = false;
    QString build = QStringLiteral("37");
    QList<RegistrationNotice> notices;
    QList<RegistrationNotice> alerts;
    QList<int> answers;
    int broughtToFront = 0;
    std::unique_ptr<RegistrationRelay> relay;
};
