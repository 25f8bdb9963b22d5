#pragma once

#include "Chats/ChatAttachment.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// One chat request in a bridge's queue. Its JSON form serves local storage and the bridge's queue
// messages alike; requests are compared by id only.
struct QueuedRequest
{
    QString id;
    QString thread;
    QString project;
    QString title;
    QString text;
    QString status;
    QDateTime created;
    std::optional<QList<ChatAttachment>> attachments;
    std::optional<qint64> attempts;
    std::optional<QDateTime> nextAttemptAt;
    std::optional<QString> editDraft;
    std::optional<QString> editReplacementID;
    std::optional<QString> statusBeforeEditing;
    // "steer" marks an update of a running turn.
    std::optional<QString> delivery;
    std::optional<QString> expectedTurnID;
    std::optional<QString> workspace;
    std::optional<QString> originBridgeID;
    // The shared queue's revision; absent while the request exists only on this device.
    std::optional<qint64> revision;
    std::optional<qint64> editBaseRevision;

    QJsonObject toJson() const;
    // Nothing when a required key is missing or null, or any known key holds the wrong type.
    static std::optional<QueuedRequest> fromJson(const QJsonValue &value);

    // A JSON array of requests, readable only as a whole.
    static QByteArray encodeList(const QList<QueuedRequest> &requests);
    static std::optional<QList<QueuedRequest>> decodeList(const QByteArray &data);
    static std::optional<QList<QueuedRequest>> decodeList(const QJsonArray &array);
};

// Dates travel as seconds since 2001-01-01 00:00:00 UTC.
double referenceSeconds(const QDateTime &date);
QDateTime dateFromReferenceSeconds(double seconds);

// Whether a request's status asks the user to look at it before it is sent again ("Needs review: …").
bool needsReview(const QString &status);

// Whether an edit of the request can be saved: it is being edited, and its draft has text other than
// white space or the request keeps an attachment.
bool hasSavableEdit(const QueuedRequest &request);

// A request read back from storage, repaired: interrupted sends and edits, uncertain running-turn
// updates and requests held for another writer get the statuses that say so.
QueuedRequest normalizeRestoredRequest(QueuedRequest request);
