#include "Registration/RegistrationRecord.h"

#include "Core/QuillmarError.h"

#include <QDateTime>
#include <QJsonArray>

namespace {
const QString decodingDomain = QStringLiteral("RegistrationDecoding");

[[noreturn]] void fail(const QString &field)
{
    throw QuillmarError(decodingDomain, 1, registrationDecodingMessage(field));
}

QString requiredText(const QJsonObject &object, const QString &key)
{
    const auto value = object.value(key);
    if (!value.isString())
        fail(key);
    return value.toString();
}

std::optional<QString> optionalText(const QJsonObject &object, const QString &key)
{
    const auto value = object.value(key);
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isString())
        fail(key);
    return value.toString();
}

qint64 requiredInteger(const QJsonObject &object, const QString &key)
{
    const auto value = object.value(key);
    // JSON numbers are doubles here; a fraction or a value beyond 2^53 is not a revision.
    if (!value.isDouble())
        fail(key);
    const double number = value.toDouble();
    if (number != double(qint64(number)) || number > 9007199254740992.0 || number < -9007199254740992.0)
        fail(key);
    return qint64(number);
}
} // namespace

QString registrationDecodingMessage(const QString &field)
{
    return QStringLiteral("The registration service sent a reply that could not be read (\u201C%1\u201D).").arg(field);
}

QString registrationTimestamp()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QJsonObject RegistrationRecord::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), id},
        {QStringLiteral("deviceName"), deviceName},
        {QStringLiteral("udid"), udid},
        {QStringLiteral("replyEmail"), replyEmail},
        {QStringLiteral("requestedBuild"), requestedBuild},
        {QStringLiteral("status"), status},
        {QStringLiteral("message"), message},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("createdAt"), createdAt},
        {QStringLiteral("updatedAt"), updatedAt},
    };
    if (downloadURL)
        object.insert(QStringLiteral("downloadURL"), *downloadURL);
    if (availableBuild)
        object.insert(QStringLiteral("availableBuild"), *availableBuild);
    return object;
}

RegistrationRecord RegistrationRecord::fromJson(const QJsonObject &object)
{
    RegistrationRecord record;
    record.id = requiredText(object, QStringLiteral("id"));
    record.deviceName = requiredText(object, QStringLiteral("deviceName"));
    record.udid = requiredText(object, QStringLiteral("udid"));
    record.replyEmail = requiredText(object, QStringLiteral("replyEmail"));
    record.requestedBuild = requiredText(object, QStringLiteral("requestedBuild"));
    record.status = requiredText(object, QStringLiteral("status"));
    record.message = requiredText(object, QStringLiteral("message"));
    record.downloadURL = optionalText(object, QStringLiteral("downloadURL"));
    record.revision = requiredInteger(object, QStringLiteral("revision"));
    record.createdAt = requiredText(object, QStringLiteral("createdAt"));
    record.updatedAt = requiredText(object, QStringLiteral("updatedAt"));
    record.availableBuild = optionalText(object, QStringLiteral("availableBuild"));
    return record;
}

RegistrationResponse RegistrationResponse::fromJson(const QJsonObject &object)
{
    RegistrationResponse response;
    response.protocol = requiredText(object, QStringLiteral("protocol"));
    if (const auto request = object.value(u"request"); !request.isUndefined()) {
        if (!request.isObject())
            fail(QStringLiteral("request"));
        response.request = RegistrationRecord::fromJson(request.toObject());
    }
    if (const auto requests = object.value(u"requests"); !requests.isUndefined()) {
        if (!requests.isArray())
            fail(QStringLiteral("requests"));
        QList<RegistrationRecord> records;
        for (const auto &element : requests.toArray()) {
            if (!element.isObject())
                fail(QStringLiteral("requests"));
            records.append(RegistrationRecord::fromJson(element.toObject()));
        }
        response.requests = std::move(records);
    }
    response.uploadID = optionalText(object, QStringLiteral("uploadID"));
    return response;
}
