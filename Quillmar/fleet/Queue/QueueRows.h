#pragma once

#include "Chats/ChatAttachment.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QString>

struct QueuedRequest;

// What the Queue tab shows of one machine above its requests.
struct QueueSectionHeader
{
    QString syncMessage;
    // No sync has succeeded yet: the message is a warning.
    bool syncPending = true;
    // "Connected · bridge 55", "Offline · bridge unknown".
    QString connectionLine;

    static QString connectionLineOf(bool connected, const QString &bridgeBuild);
};

// What the Queue tab shows of one queued request, and which of its buttons it offers.
struct QueuedRequestRow
{
    static const QString reviewNote;

    QString title;
    QString text;
    QList<ChatAttachment> attachments;
    // "1 attachment", "3 attachments"; empty without attachments.
    QString attachmentLabel;
    QString place;
    QString status;
    QString attempts;
    // "Next retry: …" or "Next edit sync: …"; empty when there is no next time to show.
    QString nextTime;
    // Nothing can be done with a request while it is being sent or its edit saved.
    bool showsButtons = false;
    QString editTitle;
    bool editEnabled = false;
    bool showsRetry = false;
    bool showsReviewNote = false;

    // The row of a request; the chat's custom title, when it has one, names the request.
    static QueuedRequestRow of(const QueuedRequest &request, const QHash<QString, QString> &chatTitles,
                               const QLocale &locale = QLocale());

    bool operator==(const QueuedRequestRow &) const = default;
};

// What the Queue tab shows of a project request that the bridge forwards to another machine.
struct ForwardedRequestRow
{
    QString title;
    QString text;
    QString status;
    QString attempts;
    // The retry asks the bridge, so it needs a connection.
    bool canRetry = false;

    static ForwardedRequestRow of(const QJsonObject &request, bool connected);
    // The body of the retry the row's button sends.
    static QJsonObject retryBody(const QJsonObject &request);

    bool operator==(const ForwardedRequestRow &) const = default;
};

// A time of day with hours, minutes and seconds in the locale's form, in local time, without a date.
QString timeWithSeconds(const QDateTime &time, const QLocale &locale = QLocale());
