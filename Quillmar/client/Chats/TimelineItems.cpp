#include "Chats/TimelineItems.h"

#include "BridgeClient/BridgeReply.h"
#include "Core/JsonReader.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>

namespace {
const QLatin1StringView attachedFilePrefix("User attached file ");
const QLatin1StringView attachedFileMarker(". Read it as needed for the request. Local file path: ");

// False when the text part is an attached-file note, whose file name then joins `files`.
bool strippedAttachmentPreamble(const QString &text, QStringList &files)
{
    if (!text.startsWith(attachedFilePrefix))
        return true;
    const auto marker = text.indexOf(attachedFileMarker);
    if (marker < 0)
        return true;
    const auto quoted = text.mid(attachedFilePrefix.size(), marker - attachedFilePrefix.size());
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(("[" + quoted + "]").toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1 || !document.array().at(0).isString())
        return true;
    files.append(document.array().at(0).toString());
    return false;
}

// ---- Read straight from the text ----

using Kind = JsonReader::Kind;

QList<TimelineItem::Part> readParts(JsonReader &reader)
{
    QList<TimelineItem::Part> parts;
    if (reader.peek() != Kind::Array) {
        reader.skip();
        return parts;
    }
    bool objects = true;
    QByteArrayView key;
    reader.enterArray();
    while (reader.nextElement()) {
        if (reader.peek() != Kind::Object) {
            objects = false;
            reader.skip();
            continue;
        }
        auto &part = parts.emplaceBack();
        reader.enterObject();
        while (reader.nextMember(key)) {
            if (key == "type")
                part.type = reader.readText();
            else if (key == "path")
                part.path = reader.readText();
            else if (key == "text")
                part.text = reader.readText();
            else
                reader.skip();
        }
    }
    if (!objects)
        parts.clear();
    return parts;
}

QStringList readChangePaths(JsonReader &reader)
{
    QStringList paths;
    if (reader.peek() != Kind::Array) {
        reader.skip();
        return paths;
    }
    QByteArrayView key;
    reader.enterArray();
    while (reader.nextElement()) {
        auto &path = paths.emplaceBack();
        if (reader.peek() != Kind::Object) {
            reader.skip();
            continue;
        }
        reader.enterObject();
        while (reader.nextMember(key)) {
            if (key == "path")
                path = reader.readText();
            else
                reader.skip();
        }
    }
    return paths;
}

// Every field a row may need, since "type" may come last.
TimelineItem readItem(JsonReader &reader)
{
    TimelineItem item;
    QByteArrayView key;
    reader.enterObject();
    while (reader.nextMember(key)) {
        if (key == "type")
            item.type = reader.readText();
        else if (key == "id")
            item.id = reader.readText();
        else if (key == "text")
            item.text = reader.readText();
        else if (key == "command")
            item.command = reader.readText();
        else if (key == "aggregatedOutput")
            item.aggregatedOutput = reader.readText();
        else if (key == "content")
            item.content = readParts(reader);
        else if (key == "changes")
            item.changes = readChangePaths(reader);
        else
            reader.skip();
    }
    return item;
}

// One turn's rows, appended in order; the page learns of it being in progress or ended.
void readTurn(JsonReader &reader, TurnsPage &page, const std::optional<QString> &running)
{
    const auto first = page.rows.size();
    QString id;
    QString status;
    QByteArrayView key;
    reader.enterObject();
    while (reader.nextMember(key)) {
        if (key == "id") {
            id = reader.readText();
        } else if (key == "status") {
            status = reader.readText();
        } else if (key == "items") {
            // A repeated key counts once, as in a JSON object: the last one.
            page.rows.resize(first);
            if (reader.peek() != Kind::Array) {
                reader.skip();
                continue;
            }
            reader.enterArray();
            while (reader.nextElement()) {
                if (reader.peek() != Kind::Object) {
                    reader.skip();
                    continue;
                }
                // Built where it is kept: thousands of rows are not each moved out of a temporary.
                if (!readItem(reader).toEntry(page.rows.emplaceBack()))
                    page.rows.removeLast();
            }
        } else {
            reader.skip();
        }
    }
    if (status == u"inProgress") {
        if (!page.inProgressTurn)
            page.inProgressTurn = id;
    } else if (running && id == *running &&
               (status == u"completed" || status == u"failed" || status == u"interrupted")) {
        page.runningEnded = true;
    }
}

// The turns, newest first as the page lists them; false when they are not a list of objects.
bool readTurns(JsonReader &reader, TurnsPage &page, const std::optional<QString> &running)
{
    page = TurnsPage{{}, page.nextCursor, {}, false};
    if (reader.peek() != Kind::Array) {
        reader.skip();
        return false;
    }
    bool objects = true;
    reader.enterArray();
    QList<qsizetype> starts;
    while (reader.nextElement()) {
        if (reader.peek() != Kind::Object) {
            objects = false;
            reader.skip();
            continue;
        }
        starts.append(page.rows.size());
        readTurn(reader, page, running);
    }
    // Oldest turn first, each turn's items still in their order.
    auto &rows = page.rows;
    std::reverse(rows.begin(), rows.end());
    auto end = rows.size();
    for (auto turn = starts.size(); turn-- > 0;) {
        const auto start = starts.at(turn);
        std::reverse(rows.begin() + (rows.size() - end), rows.begin() + (rows.size() - start));
        end = start;
    }
    return objects;
}
} // namespace

TimelineItem TimelineItem::fromJson(const QJsonObject &item)
{
    TimelineItem fields;
    fields.type = item.value(u"type").toString();
    fields.id = item.value(u"id").toString();
    if (fields.type == u"agentMessage") {
        fields.text = item.value(u"text").toString();
    } else if (fields.type == u"userMessage") {
        const auto parts = item.value(u"content").toArray();
        if (std::all_of(parts.cbegin(), parts.cend(), [](const QJsonValueConstRef &part) { return part.isObject(); })) {
            for (const auto &value : parts) {
                const auto part = value.toObject();
                fields.content.append({part.value(u"type").toString(), part.value(u"path").toString(),
                                       part.value(u"text").toString()});
            }
        }
    } else if (fields.type == u"commandExecution") {
        fields.command = item.value(u"command").toString();
        fields.aggregatedOutput = item.value(u"aggregatedOutput").toString();
    } else if (fields.type == u"fileChange") {
        for (const auto &change : item.value(u"changes").toArray())
            fields.changes.append(change.toObject().value(u"path").toString());
    }
    return fields;
}

bool TimelineItem::toEntry(Entry &entry) const
{
    if (type == u"agentMessage") {
        entry.id = id;
        entry.role = QStringLiteral("CODEX");
        entry.text = text;
    } else if (type == u"userMessage") {
        static const QRegularExpression photoName(QStringLiteral("^[a-f0-9]{64}$"));
        entry.id = id;
        entry.role = QStringLiteral("YOU");
        for (const auto &part : content) {
            if (!part.path.isEmpty()) {
                const auto name = QFileInfo(part.path).completeBaseName();
                if (photoName.match(name).hasMatch())
                    entry.photos.append(name);
            }
            if (!part.text.isEmpty() && strippedAttachmentPreamble(part.text, entry.files)) {
                if (!entry.text.isEmpty())
                    entry.text += QLatin1Char('\n');
                entry.text += part.text;
            }
        }
        if (entry.text.isEmpty() && std::any_of(content.cbegin(), content.cend(), [](const Part &part) {
                return part.type.toLower().contains(QLatin1String("image"));
            }))
            entry.text = QStringLiteral("Photo attached");
    } else if (type == u"commandExecution") {
        entry.id = id;
        entry.role = QStringLiteral("COMMAND");
        entry.text = command + QLatin1Char('\n') + aggregatedOutput;
    } else if (type == u"fileChange") {
        entry.id = id;
        entry.role = QStringLiteral("FILES");
        entry.text = changes.join(QLatin1Char('\n'));
    } else {
        return false;
    }
    return true;
}

TurnsPage readTurnsPage(QByteArrayView json, const std::optional<QString> &running)
{
    JsonReader reader(json);
    TurnsPage page;
    bool listed = false;
    QByteArrayView key;
    if (reader.peek() != Kind::Object)
        throw RequestFailed(RequestFailure::Kind::NotJsonObject);
    reader.enterObject();
    while (reader.nextMember(key)) {
        if (key == "data")
            listed = readTurns(reader, page, running);
        else if (key == "nextCursor")
            page.nextCursor = reader.readString();
        else
            reader.skip();
    }
    // Text that is not JSON is refused as such, whatever its start looked like.
    if (!reader.finish())
        throw RequestFailed(RequestFailure::Kind::NotJsonObject);
    if (!listed)
        throw bridgeError(QStringLiteral("The bridge's reply has no list of turns."));
    return page;
}
