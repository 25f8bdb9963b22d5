#include "Queue/QueuedRequest.h"

#include "Core/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <cmath>

namespace {
constexpr double referenceEpoch = 978307200.0;
// About ±3,000 years: far beyond any real date, well inside what a millisecond count can hold.
constexpr double dateLimit = 1e11;

struct Reader
{
    const QJsonObject &object;
    bool ok = true;

    QString required(QLatin1StringView key)
    {
        const auto value = object.value(key);
        if (!value.isString())
            ok = false;
        return value.toString();
    }

    bool absent(const QJsonValue &value) const { return value.isNull() || value.isUndefined(); }

    std::optional<QString> text(QLatin1StringView key)
    {
        const auto value = object.value(key);
        if (value.isString())
            return value.toString();
        if (!absent(value))
            ok = false;
        return std::nullopt;
    }

    std::optional<qint64> integer(QLatin1StringView key)
    {
        const auto value = object.value(key);
        if (absent(value))
            return std::nullopt;
        const auto number = jsonInteger(value);
        if (!number)
            ok = false;
        return number;
    }

    std::optional<QDateTime> date(QLatin1StringView key)
    {
        const auto value = object.value(key);
        if (absent(value))
            return std::nullopt;
        if (!value.isDouble() || !std::isfinite(value.toDouble())) {
            ok = false;
            return std::nullopt;
        }
        return dateFromReferenceSeconds(value.toDouble());
    }
};

void insertOptional(QJsonObject &object, QLatin1StringView key, const std::optional<QString> &value)
{
    if (value)
        object.insert(key, *value);
}

void insertOptional(QJsonObject &object, QLatin1StringView key, const std::optional<qint64> &value)
{
    if (value)
        object.insert(key, *value);
}
} // namespace

double referenceSeconds(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0 - referenceEpoch;
}

QDateTime dateFromReferenceSeconds(double seconds)
{
    const double clamped = std::clamp(seconds, -dateLimit, dateLimit);
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((clamped + referenceEpoch) * 1000.0)), Qt::UTC);
}

QJsonObject QueuedRequest::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("thread"), thread},
                       {QStringLiteral("project"), project},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("created"), referenceSeconds(created)}};
    if (attachments) {
        QJsonArray array;
        for (const auto &attachment : *attachments)
            array.append(attachment.toJson());
        object.insert(QStringLiteral("attachments"), array);
    }
    insertOptional(object, QLatin1StringView("attempts"), attempts);
    if (nextAttemptAt)
        object.insert(QStringLiteral("nextAttemptAt"), referenceSeconds(*nextAttemptAt));
    insertOptional(object, QLatin1StringView("editDraft"), editDraft);
    insertOptional(object, QLatin1StringView("editReplacementID"), editReplacementID);
    insertOptional(object, QLatin1StringView("statusBeforeEditing"), statusBeforeEditing);
    insertOptional(object, QLatin1StringView("delivery"), delivery);
    insertOptional(object, QLatin1StringView("expectedTurnID"), expectedTurnID);
    insertOptional(object, QLatin1StringView("workspace"), workspace);
    insertOptional(object, QLatin1StringView("originBridgeID"), originBridgeID);
    insertOptional(object, QLatin1StringView("revision"), revision);
    insertOptional(object, QLatin1StringView("editBaseRevision"), editBaseRevision);
    return object;
}

std::optional<QueuedRequest> QueuedRequest::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const auto object = value.toObject();
    Reader read{object};
    QueuedRequest request;
    request.id = read.required(QLatin1StringView("id"));
    request.thread = read.required(QLatin1StringView("thread"));
    request.project = read.required(QLatin1StringView("project"));
    request.title = read.required(QLatin1StringView("title"));
    request.text = read.required(QLatin1StringView("text"));
    request.status = read.required(QLatin1StringView("status"));
    const auto created = read.date(QLatin1StringView("created"));
    if (!created)
        return std::nullopt;
    request.created = *created;
    const auto attachments = object.value(QLatin1StringView("attachments"));
    if (attachments.isArray()) {
        QList<ChatAttachment> list;
        for (const auto &element : attachments.toArray()) {
            auto attachment = ChatAttachment::fromJson(element);
            if (!attachment)
                return std::nullopt;
            list.append(*attachment);
        }
        request.attachments = list;
    } else if (!read.absent(attachments)) {
        return std::nullopt;
    }
    request.attempts = read.integer(QLatin1StringView("attempts"));
    request.nextAttemptAt = read.date(QLatin1StringView("nextAttemptAt"));
    request.editDraft = read.text(QLatin1StringView("editDraft"));
    request.editReplacementID = read.text(QLatin1StringView("editReplacementID"));
    request.statusBeforeEditing = read.text(QLatin1StringView("statusBeforeEditing"));
    request.delivery = read.text(QLatin1StringView("delivery"));
    request.expectedTurnID = read.text(QLatin1StringView("expectedTurnID"));
    request.workspace = read.text(QLatin1StringView("workspace"));
    request.originBridgeID = read.text(QLatin1StringView("originBridgeID"));
    request.revision = read.integer(QLatin1StringView("revision"));
    request.editBaseRevision = read.integer(QLatin1StringView("editBaseRevision"));
    if (!read.ok)
        return std::nullopt;
    return request;
}

QByteArray QueuedRequest::encodeList(const QList<QueuedRequest> &requests)
{
    QJsonArray array;
    for (const auto &request : requests)
        array.append(request.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<QueuedRequest>> QueuedRequest::decodeList(const QJsonArray &array)
{
    QList<QueuedRequest> requests;
    requests.reserve(array.size());
    for (const auto &element : array) {
        auto request = QueuedRequest::fromJson(element);
        if (!request)
            return std::nullopt;
        requests.append(std::move(*request));
    }
    return requests;
}

std::optional<QList<QueuedRequest>> QueuedRequest::decodeList(const QByteArray &data)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    return decodeList(document.array());
}

bool needsReview(const QString &status)
{
    return status.startsWith(QLatin1String("Needs review"));
}

bool hasSavableEdit(const QueuedRequest &request)
{
    const bool attached = request.attachments && !request.attachments->isEmpty();
    return request.editDraft && (!request.editDraft->trimmed().isEmpty() || attached);
}
