#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <optional>

// Property lists (XML or binary) read through libplist into JSON values: dictionaries, arrays, texts,
// Booleans and numbers; data and dates read as null. Nothing when the bytes are not a property list,
// are larger than 8 MiB or nest deeper than 32 levels.
namespace PropertyList {
std::optional<QJsonValue> parse(const QByteArray &bytes);
}
