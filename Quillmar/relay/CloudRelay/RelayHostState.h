#pragma once

#include "CloudRelay/CloudStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

// Where the relay host stands in one zone: where its change feed continues, the exchange records that
// wait to be handled (those being handled included) and when finished records fall due for clearing.
// Kept in the relay folder, so that a relaunch resumes where the last run stopped instead of reading the
// whole zone again while new requests expire.
struct RelayHostState
{
    std::optional<CloudChangeToken> token;
    // Record names, oldest first.
    QStringList pending;
    // Record name and the store's time at which its bodies fall due.
    QMap<QString, QDateTime> retention;

    QJsonObject toJson() const;
    // An entry that does not decode is left out; bytes that are no JSON object give an empty state.
    static RelayHostState fromJson(const QByteArray &bytes);

    // The state file of a zone in the relay folder.
    static QString filePath(const QString &relayFolder, const QString &zone);
    // The zone's stored state; empty when there is none or it cannot be read.
    static RelayHostState load(const QString &relayFolder, const QString &zone);
    // Replaces the zone's file atomically (0600). Throws the file system's failure.
    void save(const QString &relayFolder, const QString &zone) const;

    bool operator==(const RelayHostState &other) const = default;
};

// Writes a private file of the relay folder: atomically, then readable by its owner only. Throws the file
// system's failure.
void writeRelayFile(const QString &path, const QByteArray &bytes);
