#include "Registration/RegistrationService.h"

#include "Core/QuillmarError.h"
#include "Platform/UserDefaults.h"

#include <QCoro/QCoroSignal>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

const QString RegistrationSettings::serviceKey = QStringLiteral("registration-service-url");
const QString RegistrationSettings::contactKey = QStringLiteral("registration-contact");
const QString RegistrationSettings::teamKey = QStringLiteral("registration-team-id");
const QString RegistrationSettings::anchorKey = QStringLiteral("registration-trust-anchor");
const QString RegistrationSettings::pythonKey = QStringLiteral("registration-python");

const QString RegistrationService::unavailableMessage =
    QStringLiteral("Registration service unavailable. Your saved request is preserved.");
const QString RegistrationService::incompatibleMessage =
    QStringLiteral("Incompatible registration service. Your request was preserved.");
const QString RegistrationService::noResponseMessage = QStringLiteral("The registration service did not respond.");

namespace {
// The setting names an origin; the service and its privacy page lie at fixed paths below it.
QUrl belowOrigin(const QString &setting, const QString &path)
{
    QUrl origin(setting.trimmed(), QUrl::StrictMode);
    if (!origin.isValid() || origin.scheme() != QLatin1String("https") || origin.host().isEmpty()
        || !origin.userInfo().isEmpty() || origin.hasQuery() || origin.hasFragment()
        || !(origin.path().isEmpty() || origin.path() == QLatin1String("/")))
        return {};
    origin.setPath(path);
    return origin;
}

std::optional<RegistrationSettings> &overridden()
{
    static std::optional<RegistrationSettings> settings;
    return settings;
}
} // namespace

RegistrationSettings RegistrationSettings::read(const UserDefaults &defaults)
{
    RegistrationSettings settings;
    const auto origin = defaults.string(serviceKey).value_or(QString());
    settings.endpoint = belowOrigin(origin, QStringLiteral("/quillmar/registration.php"));
    if (settings.configured())
        settings.privacyPage = belowOrigin(origin, QStringLiteral("/quillmar/privacy.html"));
    settings.contact = defaults.string(contactKey).value_or(QString()).trimmed();
    settings.teamIdentifier = defaults.string(teamKey).value_or(QString()).trimmed();
    settings.trustAnchor = defaults.string(anchorKey).value_or(QString()).trimmed();
    if (const auto python = defaults.string(pythonKey).value_or(QString()).trimmed(); !python.isEmpty())
        settings.python = python;
    return settings;
}

const RegistrationSettings &RegistrationSettings::current()
{
    if (!overridden())
        overridden() = read(UserDefaults::standard());
    return *overridden();
}

void RegistrationSettings::setCurrent(std::optional<RegistrationSettings> settings)
{
    overridden() = std::move(settings);
}

RegistrationService::RegistrationService(QUrl endpoint, QObject *parent)
    : QObject(parent), m_endpoint(std::move(endpoint)), m_network(new QNetworkAccessManager(this))
{
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_network->setCache(nullptr);
}

RegistrationServiceRequest RegistrationService::makeRequest(const QString &action, const std::optional<QString> &id,
                                                            const QString &token,
                                                            const std::optional<QJsonObject> &body) const
{
    QUrl url = m_endpoint;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("action"), action);
    if (id)
        query.addQueryItem(QStringLiteral("id"), *id);
    url.setQuery(query);

    RegistrationServiceRequest built;
    built.request = QNetworkRequest(url);
    built.request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    built.request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    built.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    built.request.setTransferTimeout(timeoutMilliseconds);
    built.request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    if (body) {
        built.method = "POST";
        built.request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        built.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    } else {
        built.method = "GET";
    }
    return built;
}

QCoro::Task<RegistrationResponse> RegistrationService::send(RegistrationServiceRequest request)
{
    if (!m_endpoint.isValid() || m_endpoint.isEmpty())
        throw QuillmarError(QStringLiteral("Registration"), 1, registrationNotSetUp);
    QPointer<QNetworkReply> reply =
        request.body.isEmpty() && request.method == "GET"
            ? m_network->get(request.request)
            : m_network->sendCustomRequest(request.request, request.method, request.body);
    bool tooLarge = false;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, &tooLarge](qint64 received, qint64) {
        if (received > replyLimit && reply) {
            tooLarge = true;
            reply->abort();
        }
    });
    if (!reply->isFinished())
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply.data(),
                                                                     [](QNetworkReply *r) { r->deleteLater(); });
    if (tooLarge)
        throw QuillmarError(QStringLiteral("Registration"), 2, QStringLiteral("The registration service sent too large a reply."));
    const auto statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    // An HTTP status outside 2xx is read below; anything without one is the transport's failure.
    if (!statusValue.isValid()) {
        if (error != QNetworkReply::NoError)
            throw QuillmarError(QStringLiteral("QNetworkReply"), int(error), reply->errorString());
        throw QuillmarError(QStringLiteral("Registration"), 3, noResponseMessage);
    }
    const int status = statusValue.toInt();
    const QByteArray bytes = reply->read(replyLimit + 1);
    if (bytes.size() > replyLimit)
        throw QuillmarError(QStringLiteral("Registration"), 2, QStringLiteral("The registration service sent too large a reply."));
    if (status < 200 || status > 299) {
        const auto document = QJsonDocument::fromJson(bytes);
        if (const auto message = document.object().value(u"error"); document.isObject() && message.isString())
            throw QuillmarError(QStringLiteral("Registration"), status, message.toString());
        throw QuillmarError(QStringLiteral("Registration"), status, unavailableMessage);
    }
    QJsonParseError parseError;
    const auto document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw QuillmarError(QStringLiteral("RegistrationDecoding"), 2, registrationDecodingMessage(QStringLiteral("reply")));
    auto response = RegistrationResponse::fromJson(document.object());
    if (response.protocol != QLatin1String(RegistrationResponse::protocolName))
        throw QuillmarError(QStringLiteral("Registration"), 4, incompatibleMessage);
    co_return response;
}
