#include "Notifications/PushCategories.h"

namespace {
NotificationAction action(const QString &identifier, const QString &title, bool foreground, bool destructive = false)
{
    NotificationAction action;
    action.identifier = identifier;
    action.title = title;
    action.foreground = foreground;
    action.authenticationRequired = !foreground;
    action.destructive = destructive;
    return action;
}
} // namespace

QList<NotificationCategory> pushNotificationCategories()
{
    const auto review = action(QStringLiteral("review"), QStringLiteral("Open Quillmar"), true);
    auto reply = action(QStringLiteral("reply"), QStringLiteral("Reply"), false);
    reply.textInput = true;
    reply.buttonTitle = QStringLiteral("Send");
    reply.placeholder = QStringLiteral("Your answer");
    return {{QStringLiteral("QUILLMAR_PUSH_REVIEW"), {review}},
            {QStringLiteral("QUILLMAR_PUSH_APPROVAL"),
             {review, action(QStringLiteral("approve"), QStringLiteral("Approve once"), false),
              action(QStringLiteral("decline"), QStringLiteral("Don\u2019t allow"), false, true)}},
            {QStringLiteral("QUILLMAR_PUSH_QUESTION"), {review, reply}}};
}
