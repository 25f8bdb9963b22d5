#pragma once

// How a bridge's timeline items become rows: from an event's JSON object, or read straight from the
// text of a "thread/turns/list" page, which can hold thousands of them.

#include "Chats/Entry.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The fields of an item that its row is made from; a value of another type reads as empty.
struct TimelineItem
{
    struct Part
    {
        QString type;
        QString path;
        QString text;
    };

    QString type;
    QString id;
    QString text;
    QString command;
    QString aggregatedOutput;
    // The parts of a message's content; none when any part is not an object.
    QList<Part> content;
    // The path of each file change.
    QStringList changes;

    static TimelineItem fromJson(const QJsonObject &item);
    // Fills a default row; false for an item that is no row.
    bool toEntry(Entry &entry) const;
};

// One page of a chat's history.
struct TurnsPage
{
    // Oldest first.
    QList<Entry> rows;
    std::optional<QString> nextCursor;
    // The newest turn of the page still in progress.
    std::optional<QString> inProgressTurn;
    // The turn named as running has completed, failed or been interrupted on this page.
    bool runningEnded = false;
};

// The page a reply's text holds. Throws as for a reply that is not a JSON object, and as for a
// reply without a list of turns.
TurnsPage readTurnsPage(QByteArrayView json, const std::optional<QString> &running);
