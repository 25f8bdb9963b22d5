#include "CloudRelay/RelayHostState.h"

#include "CloudRelay/CloudRelay.h"
#include "Core/Json.h"

#include <QFile>
#include <QJsonArray>
#include <QSaveFile>

namespace {
const QString tokenKey = QStringLiteral("token");
const QString pendingKey = QStringLiteral("pending");
const QString retentionKey = QStringLiteral("retention");

// The state file is read at every start: it is small, so a larger one is not ours.
constexpr qint64 stateFileLimit = 4 * 1024 * 1024;

QuillmarError relayFileError(const QString &path, const QString &reason)
{
    return QuillmarError(QStringLiteral("File"), 1,
                         QStringLiteral("The relay file “%1” could not be written: %2.").arg(path, reason));
}
} // namespace

QJsonObject RelayHostState::toJson() const
{
    QJsonObject object;
    if (token)
        object.insert(tokenKey, token->value);
    object.insert(pendingKey, QJsonArray::fromStringList(pending));
    QJsonObject due;
    for (auto entry = retention.cbegin(); entry != retention.cend(); ++entry)
        due.insert(entry.key(), entry.value().toMSecsSinceEpoch());
    object.insert(retentionKey, due);
    return object;
}

RelayHostState RelayHostState::fromJson(const QByteArray &bytes)
{
    RelayHostState state;
    const auto object = parseJsonObjectStrict(bytes);
    if (!object)
        return state;
    if (const auto token = jsonString(*object, tokenKey))
        state.token = CloudChangeToken{*token};
    for (const auto &name : jsonStrings(*object, pendingKey)) {
        if (isCloudRequestRecordName(name) && !state.pending.contains(name))
            state.pending.append(name);
    }
    const auto due = jsonObject(*object, retentionKey).value_or(QJsonObject());
    for (auto entry = due.begin(); entry != due.end(); ++entry) {
        const auto milliseconds = jsonInteger(entry.value());
        if (isCloudRequestRecordName(entry.key()) && milliseconds)
            state.retention.insert(entry.key(), QDateTime::fromMSecsSinceEpoch(*milliseconds, Qt::UTC));
    }
    return state;
}

QString RelayHostState::filePath(const QString &relayFolder, const QString &zone)
{
    return relayFolder + QStringLiteral("/zone-") + zone + QStringLiteral(".json");
}

RelayHostState RelayHostState::load(const QString &relayFolder, const QString &zone)
{
    QFile file(filePath(relayFolder, zone));
    if (!file.open(QIODevice::ReadOnly) || file.size() > stateFileLimit)
        return {};
    return fromJson(file.read(stateFileLimit));
}

void RelayHostState::save(const QString &relayFolder, const QString &zone) const
{
    writeRelayFile(filePath(relayFolder, zone), compactJson(toJson()));
}

void writeRelayFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw relayFileError(path, file.errorString());
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw relayFileError(path, QStringLiteral("its permissions could not be set"));
}
