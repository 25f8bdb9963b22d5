#pragma once

#include "Registration/RegistrationRecord.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;
class UserDefaults;

// The settings of device registration, read once per process from the user's settings. None has a
// built-in value: without a service address nothing is ever sent.
struct RegistrationSettings
{
    static const QString serviceKey;
    static const QString contactKey;
    static const QString teamKey;
    static const QString anchorKey;
    static const QString pythonKey;

    // "https://host[:port]/quillmar/registration.php"; empty when the setting is missing or not an origin.
    QUrl endpoint;
    QUrl privacyPage;
    QString contact;
    QString teamIdentifier;
    QString trustAnchor;
    QString python = QStringLiteral("/usr/bin/python3");

    bool configured() const { return endpoint.isValid() && !endpoint.isEmpty(); }

    static RegistrationSettings read(const UserDefaults &defaults);
    // Read from the standard settings on first use; tests set their own first.
    static const RegistrationSettings &current();
    static void setCurrent(std::optional<RegistrationSettings> settings);
};

// The sentence the registration screens show on a computer where the service address is not set.
inline const QString registrationNotSetUp = QStringLiteral("Registration is not set up on this computer.");

// One request to the registration service, built and ready to send.
struct RegistrationServiceRequest
{
    QNetworkRequest request;
    QByteArray method;
    QByteArray body;
};

// The envelope of every exchange with the registration service: one HTTPS request with a bearer token,
// and the reading of its reply. Redirects are never followed, so the token never leaves for another
// address.
class RegistrationService : public QObject
{
    Q_OBJECT

public:
    // Replies are small records; more than this is not the service.
    static constexpr qint64 replyLimit = 8 * 1024 * 1024;
    static constexpr int timeoutMilliseconds = 90'000;

    explicit RegistrationService(QUrl endpoint, QObject *parent = nullptr);

    const QUrl &endpoint() const { return m_endpoint; }

    RegistrationServiceRequest makeRequest(const QString &action, const std::optional<QString> &id,
                                           const QString &token, const std::optional<QJsonObject> &body) const;
    // Throws the transport's error, the service's own sentence or the envelope's failure texts.
    QCoro::Task<RegistrationResponse> send(RegistrationServiceRequest request);

    static const QString unavailableMessage;
    static const QString incompatibleMessage;
    static const QString noResponseMessage;

private:
    QUrl m_endpoint;
    QNetworkAccessManager *m_network;
};
