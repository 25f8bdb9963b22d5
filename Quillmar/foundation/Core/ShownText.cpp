#include "Core/ShownText.h"

#include <QTextBoundaryFinder>

QString leadingCharacters(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    // A character is at least one code unit, so a text this short has no more than `count` of them.
    if (text.size() <= count)
        return text;
    // Only a bounded prefix is searched, so a text of megabytes costs no more than a short one; a
    // character built of more code units than that runs to the end of the prefix.
    qsizetype window = std::min(text.size(), count * 8 + 64);
    if (window < text.size() && text.at(window - 1).isHighSurrogate())
        --window;
    const QString prefix = text.left(window);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, prefix);
    qsizetype end = 0;
    for (qsizetype taken = 0; taken < count; ++taken) {
        const auto next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

QString cappedText(const QString &text, qsizetype limit)
{
    const QString kept = leadingCharacters(text, limit);
    if (kept.size() == text.size())
        return text;
    return leadingCharacters(kept, limit - 1) + QStringLiteral("\u2026");
}

QString withoutControls(const QString &text, LineBreaks breaks)
{
    QString shown = text;
    for (QChar &character : shown) {
        const char16_t c = character.unicode();
        const bool kept = breaks == LineBreaks::Kept && (c == u'\n' || c == u'\t');
        if (!kept && (c < 0x20 || (c >= 0x7F && c <= 0x9F)))
            character = QLatin1Char(' ');
    }
    return shown;
}
