#pragma once

#include <QString>

// Text from a bridge, a file or an agent as it may be shown or kept: bounded in length, cut only
// between user-perceived characters.

// The first `count` user-perceived characters of the text; the whole text when it has no more.
QString leadingCharacters(const QString &text, qsizetype count);

// At most `limit` user-perceived characters; a longer text keeps `limit - 1` and ends in "…".
QString cappedText(const QString &text, qsizetype limit);
