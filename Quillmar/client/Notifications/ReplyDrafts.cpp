#include "Notifications/ReplyDrafts.h"

#include "Core/Json.h"
#include "Platform/UserDefaults.h"

#include <QJsonDocument>

namespace {
const QString storeKey = QStringLiteral("notification-reply-drafts");
constexpr qsizetype draftLimit = 50;

UserDefaults &store(UserDefaults *defaults)
{
    return defaults ? *defaults : UserDefaults::standard();
}

// Anything but a dictionary of texts reads as an empty store.
QJsonObject drafts(UserDefaults &defaults)
{
    const auto stored = defaults.dictionary(storeKey).value_or(QJsonObject());
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (!it->isString())
            return {};
    }
    return stored;
}
} // namespace

QJsonObject notificationRequestIdentity(const ServerRequest &request)
{
    const auto params = request.params();
    const auto text = [](const QJsonObject &object, QStringView key) {
        return jsonString(object, key).value_or(QString());
    };
    return {{QStringLiteral("requestID"), request.idText()},
            {QStringLiteral("method"), request.method()},
            {QStringLiteral("approvalToken"), text(request.object(), u"approvalToken")},
            {QStringLiteral("threadId"), text(params, u"threadId")},
            {QStringLiteral("turnId"), text(params, u"turnId")},
            {QStringLiteral("itemId"), text(params, u"itemId")},
            {QStringLiteral("dialogToken"), text(jsonObject(params, u"dialog").value_or(QJsonObject()), u"token")}};
}

QString notificationReplyDraftKey(const QString &profileID, const QJsonObject &identity)
{
    // Keys sorted, no white space and "/" escaped, as the drafts of other clients of the store were written.
    auto json = QJsonDocument(identity).toJson(QJsonDocument::Compact);
    json.replace("/", "\\/");
    return profileID + QLatin1Char(':') + QString::fromLatin1(json.toBase64());
}

void saveNotificationReplyDraft(const QString &text, const QString &profileID, const QJsonObject &identity,
                                UserDefaults *defaults)
{
    auto &target = store(defaults);
    auto all = drafts(target);
    if (all.size() >= draftLimit)
        all.erase(all.begin());
    all.insert(notificationReplyDraftKey(profileID, identity), text);
    target.setDictionary(storeKey, all);
}

void clearNotificationReplyDraft(const QString &profileID, const ServerRequest &request, UserDefaults *defaults)
{
    auto &target = store(defaults);
    auto all = drafts(target);
    all.remove(notificationReplyDraftKey(profileID, notificationRequestIdentity(request)));
    target.setDictionary(storeKey, all);
}

std::optional<QString> notificationReplyDraft(const QString &profileID, const ServerRequest &request,
                                              UserDefaults *defaults)
{
    const auto all = drafts(store(defaults));
    const auto value = all.value(notificationReplyDraftKey(profileID, notificationRequestIdentity(request)));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}
