#pragma once

#include <QString>

// Text from a bridge, a file or an agent as it may be shown or kept: bounded in length, cut only
// between user-perceived characters.

// The first `count` user-perceived characters of the text; the whole text when it has no more.
QString leadingCharacters(const QString &text, qsizetype count);

// At most `limit` user-perceived characters; a longer text keeps `limit - 1` and ends in "…".
QString cappedText(const QString &text, qsizetype limit);

// Whether a shown text may run over several lines.
enum class LineBreaks
{
    Replaced, // one line: line feeds and tabs go too
    Kept,     // line feeds and tabs stay
};

// The text with each control character (C0, DEL and C1) replaced by a space, so that what a bridge
// sends cannot break a line, hide text or end it early where it is shown.
QString withoutControls(const QString &text, LineBreaks breaks);
