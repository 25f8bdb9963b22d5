#include "Notifications/RequestNotifications.h"

#include "BridgeClient/BridgeSession.h"
#include "BridgeClient/Keychain.h"
#include "BridgeClient/RelayRoute.h"
#include "BridgeClient/RemoteJson.h"
#include "Core/Json.h"
#include "Fleet/BridgeFleet.h"
#include "Notifications/ApprovalNotifications.h"
#include "Notifications/ReplyDrafts.h"
#include "Platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {
const QString identityKeys[] = {QStringLiteral("requestID"), QStringLiteral("method"),   QStringLiteral("approvalToken"),
                                QStringLiteral("threadId"),  QStringLiteral("turnId"),   QStringLiteral("itemId"),
                                QStringLiteral("dialogToken")};
constexpr double directTimeout = 10;
constexpr double relayTimeout = 25;
const QString snapshotPath = QStringLiteral("/events?after=9223372036854775807&snapshot=1");

QuillmarError failure(const QString &message)
{
    return QuillmarError(QStringLiteral("Quillmar"), 1, message);
}

QuillmarError unanswerable()
{
    return failure(
        QStringLiteral("Open Quillmar to review this request; it cannot be answered by this notification action."));
}

// A decimal index with an optional sign, as the action names it; nothing for anything else.
std::optional<qint64> actionIndex(const QString &action, QLatin1StringView prefix)
{
    if (!action.startsWith(prefix))
        return std::nullopt;
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]{1,18}$"));
    const auto rest = action.mid(prefix.size());
    if (!decimal.match(rest).hasMatch())
        return std::nullopt;
    return rest.toLongLong();
}

bool sameIdentity(const QJsonObject &notice, const QJsonObject &computed)
{
    for (const auto &key : identityKeys) {
        if (notice.contains(key) != computed.contains(key) || notice.value(key) != computed.value(key))
            return false;
    }
    return true;
}

QPointer<BridgeSession> answerSession()
{
    static auto *session = new BridgeSession(int(directTimeout));
    return session;
}

struct Route
{
    std::optional<QString> relayHostID;
    QString endpoint;
    QString token;
};

QCoro::Task<QJsonObject> send(const Route &route, QString path, std::optional<QJsonObject> body = std::nullopt)
{
    co_return co_await sendNotificationActionRequest(path, std::move(body), route.relayHostID, route.endpoint,
                                                     route.token);
}
} // namespace

QJsonObject notificationActionResult(const ServerRequest &request, const QString &action,
                                     const std::optional<QString> &userText)
{
    const auto method = request.method();
    const auto params = request.params();
    const auto decision = [](const QString &value) { return QJsonObject{{QStringLiteral("decision"), value}}; };
    if ((method == QLatin1String("item/commandExecution/requestApproval") ||
         method == QLatin1String("item/fileChange/requestApproval")) &&
        (action == QLatin1String("approve") || action == QLatin1String("decline")))
        return decision(action == QLatin1String("approve") ? QStringLiteral("accept") : QStringLiteral("decline"));

    if (method == QLatin1String("bridge/desktopClose/requestApproval")) {
        const auto phase = params.value(u"phase");
        if (action == QLatin1String("keep-open"))
            return decision(QStringLiteral("keep-open"));
        if (action == QLatin1String("close") && phase == QJsonValue(QStringLiteral("close")))
            return decision(QStringLiteral("close"));
        const auto index = actionIndex(action, QLatin1StringView("dialog:"));
        const auto dialog = jsonObject(params, u"dialog");
        if (phase == QJsonValue(QStringLiteral("dialog")) && index && dialog) {
            const auto buttons = jsonArray(*dialog, u"buttons");
            const bool texts = buttons && std::all_of(buttons->begin(), buttons->end(),
                                                      [](const QJsonValue &button) { return button.isString(); });
            const auto token = jsonString(*dialog, u"token");
            if (texts && *index >= 0 && *index < buttons->size() && dialog->value(u"requiresMac") != QJsonValue(true) &&
                token)
                return {{QStringLiteral("decision"), QStringLiteral("dialog-button")},
                        {QStringLiteral("dialogToken"), *token},
                        {QStringLiteral("buttonIndex"), *index}};
        }
    }

    if (method == QLatin1String("item/tool/requestUserInput")) {
        const auto questions = objectArray(params.value(u"questions"));
        const auto question = questions && questions->size() == 1 ? std::optional(questions->first()) : std::nullopt;
        const auto id = question ? jsonString(*question, u"id") : std::nullopt;
        if (id) {
            const auto answerWith = [&](const QString &text) {
                return QJsonObject{{QStringLiteral("answers"),
                                    QJsonObject{{*id, QJsonObject{{QStringLiteral("answers"), QJsonArray{text}}}}}}};
            };
            if (action == QLatin1String("reply") && userText && !userText->trimmed().isEmpty())
                return answerWith(*userText);
            if (const auto index = actionIndex(action, QLatin1StringView("option:"))) {
                const auto options = objectArray(question->value(u"options"));
                if (options && *index >= 0 && *index < options->size()) {
                    if (const auto label = jsonString(options->at(*index), u"label"))
                        return answerWith(*label);
                }
            }
        }
    }
    throw unanswerable();
}

QCoro::Task<QJsonObject> sendNotificationActionRequest(QString path, std::optional<QJsonObject> body,
                                                       std::optional<QString> relayHostID, QString endpoint,
                                                       QString token)
{
    if (relayHostID) {
        if (!cloudClientConsentGiven())
            throw failure(QStringLiteral("Enable relay server commands in Quillmar before responding."));
        std::optional<QByteArray> bytes;
        if (body)
            bytes = compactJson(*body);
        auto pending = RelayRoute::current().send(*relayHostID, path, bytes, relayTimeout);
        const auto reply = co_await pending;
        const auto object = parseJsonObject(reply.body);
        if (reply.status >= 200 && reply.status <= 299)
            co_return object;
        throw failure(jsonString(object, u"error").value_or(QStringLiteral("Open Quillmar to check this response.")));
    }

    QString base = endpoint;
    while (base.startsWith(QLatin1Char('/')))
        base.remove(0, 1);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + path, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw failure(QStringLiteral("Invalid bridge address."));
    requireOwnLoopbackEndpoint(endpoint);

    BridgeURLRequest request;
    request.request = QNetworkRequest(url);
    request.setTimeout(directTimeout);
    request.request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    if (body) {
        request.method = "POST";
        request.body = compactJson(*body);
        request.request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    }
    const auto reply = co_await sendRequest(answerSession(), std::move(request), ReplyLimits(replyLimit(path)));
    const auto object = parseJsonObject(reply.body);
    if (reply.status >= 200 && reply.status <= 299)
        co_return object;
    throw failure(jsonString(object, u"error").value_or(QStringLiteral("The bridge could not accept your response.")));
}

QCoro::Task<void> respondToNotificationAction(QJsonObject userInfo, QString action, std::optional<QString> userText)
{
    const auto host = jsonString(userInfo, u"host");
    const auto identityObject = jsonObject(userInfo, u"requestIdentity");
    const bool textsOnly = identityObject && std::all_of(identityObject->begin(), identityObject->end(),
                                                         [](const QJsonValue &value) { return value.isString(); });
    if (!host || !textsOnly)
        throw failure(QStringLiteral("This older notification needs to be reviewed in Quillmar."));
    const auto identity = *identityObject;

    auto &defaults = UserDefaults::standard();
    std::optional<QString> endpoint;
    // Only the stored list: the first profile that the fleet makes up for a missing list does not count.
    const auto stored = QJsonDocument::fromJson(defaults.data(QStringLiteral("bridgeProfiles")).value_or(QByteArray()));
    for (const auto &element : stored.array()) {
        const auto profile = BridgeProfile::fromJson(element);
        if (profile && profile->id == *host) {
            endpoint = profile->endpoint;
            break;
        }
    }
    if (!endpoint && *host == QLatin1String("pairing")) {
        endpoint = defaults.string(QStringLiteral("endpoint-pairing"));
        if (!endpoint)
            endpoint = defaults.string(QStringLiteral("endpoint"));
    }

    if (const auto origin = jsonString(userInfo, u"originBridgeID")) {
        if (defaults.string(QStringLiteral("bridge-id-") + *host) != origin)
            throw failure(QStringLiteral("This bridge identity changed. Open Quillmar to review the request."));
    }

    const auto token = readKeychainItem(*host);
    const auto reconnect = QStringLiteral("Reconnect this paired computer in Quillmar before responding.");
    if (!endpoint || token.isEmpty())
        throw failure(reconnect);
    Route route{cloudHostID(*endpoint), *endpoint, token};
    if (!route.relayHostID && !isUsableBridgeEndpoint(*endpoint))
        throw failure(reconnect);

    const bool typed = action == QLatin1String("reply") && userText.has_value();
    if (typed)
        saveNotificationReplyDraft(*userText, *host, identity);

    // A bridge without "/pending" still lists its requests in the snapshot; the first error is dropped.
    std::optional<QJsonObject> pendingReply;
    try {
        pendingReply = co_await send(route, QStringLiteral("/pending"));
    } catch (const std::exception &) {
    }
    if (!pendingReply)
        pendingReply = co_await send(route, snapshotPath);

    std::optional<ServerRequest> matched;
    for (const auto &entry : objectArray(pendingReply->value(u"pending")).value_or(QList<QJsonObject>())) {
        if (sameIdentity(identity, notificationRequestIdentity(entry))) {
            matched = entry;
            break;
        }
    }
    if (!matched)
        throw NoLongerPending();

    if (typed)
        saveNotificationReplyDraft(*userText, *host, notificationRequestIdentity(*matched));
    const auto result = notificationActionResult(*matched, action, userText);
    const QJsonObject body{{QStringLiteral("id"), matched->id()},
                           {QStringLiteral("approvalToken"), matched->approvalToken()},
                           {QStringLiteral("result"), result}};
    co_await send(route, QStringLiteral("/reply"), body);
    clearNotificationReplyDraft(*host, *matched);
}

RequestNotifications::RequestNotifications(BridgeFleet &fleet, ApprovalNotifications &notifications, QObject *parent)
    : QObject(parent), m_fleet(&fleet), m_notifications(notifications)
{
    connect(&fleet, &BridgeFleet::pendingRequestsChanged, this, &RequestNotifications::synchronize);
    m_notifications.setResponder(&respondToNotificationAction);
}

void RequestNotifications::synchronize()
{
    if (!m_fleet)
        return;
    QList<PendingNotice> pending;
    for (const auto &hosted : m_fleet->pendingRequests())
        pending.append({hosted.identity(), hosted.profileID, hosted.request, m_fleet->profile(hosted.profileID).name});
    m_notifications.synchronize(pending);
}
