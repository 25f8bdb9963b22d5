#pragma once

// Checks that every kind of identifier or token read from outside goes through.

#include <QString>

// Whether any Unicode scalar of the text is a control (Cc) or format (Cf) character.
bool hasControlCharacters(const QString &text);
// Whether the text is a UUID in its plain 8-4-4-4-12 form, in either case (no braces).
bool isPlainUUID(const QString &text);
