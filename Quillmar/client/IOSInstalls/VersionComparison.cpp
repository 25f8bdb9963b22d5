#include "IOSInstalls/VersionComparison.h"

#include <QRegularExpression>

namespace VersionComparison {

std::optional<QList<quint64>> parseVersionParts(const QString &text)
{
    if (text.size() > 32)
        return std::nullopt;
    // QRegularExpression's "$" also matches before a final line break; "\z" does not.
    static const QRegularExpression shape(QStringLiteral("\\A[0-9]+(?:\\.[0-9]+){0,2}\\z"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    QList<quint64> parts;
    for (const auto &piece : text.split(u'.')) {
        bool fits = false;
        const quint64 value = piece.toULongLong(&fits, 10);
        if (!fits)
            return std::nullopt;
        parts.append(value);
    }
    return parts;
}

bool isVersionLower(const QString &lower, const QString &other)
{
    auto a = parseVersionParts(lower);
    auto b = parseVersionParts(other);
    if (!a || !b)
        return false;
    while (a->size() < b->size())
        a->append(0);
    while (b->size() < a->size())
        b->append(0);
    for (qsizetype i = 0; i < a->size(); ++i) {
        if (a->at(i) != b->at(i))
            return a->at(i) < b->at(i);
    }
    return false;
}

namespace {
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// A run of digits by value without converting it: leading zeros are skipped, then the longer run is
// the larger, then the first differing digit decides. No length limit, so no overflow.
int compareDigitRuns(QStringView a, QStringView b)
{
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}
} // namespace

int compareBuilds(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            qsizetype endA = i;
            while (endA < a.size() && isDigit(a[endA]))
                ++endA;
            qsizetype endB = j;
            while (endB < b.size() && isDigit(b[endB]))
                ++endB;
            if (const int order = compareDigitRuns(QStringView(a).mid(i, endA - i), QStringView(b).mid(j, endB - j)))
                return order;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace VersionComparison
