#pragma once

// Text typed into the reply action of a request's notification, kept per profile and request until the
// request is answered, from the notification or from the application.

#include "Approvals/ServerRequest.h"

#include <QJsonObject>
#include <QString>
#include <optional>

class UserDefaults;

// The seven texts that tie a notification to its pending request: "requestID", "method",
// "approvalToken", "threadId", "turnId", "itemId" and "dialogToken" (each "" when absent).
QJsonObject notificationRequestIdentity(const ServerRequest &request);
// The store's key of a draft: the profile id, ":" and the Base64 of the identity's sorted compact JSON.
QString notificationReplyDraftKey(const QString &profileID, const QJsonObject &identity);

// Keeps the text under the profile and identity; at most 50 drafts stay, the first key in order goes.
void saveNotificationReplyDraft(const QString &text, const QString &profileID, const QJsonObject &identity,
                                UserDefaults *defaults = nullptr);
// Drops the draft of the request, if any.
void clearNotificationReplyDraft(const QString &profileID, const ServerRequest &request,
                                 UserDefaults *defaults = nullptr);
std::optional<QString> notificationReplyDraft(const QString &profileID, const ServerRequest &request,
                                              UserDefaults *defaults = nullptr);
