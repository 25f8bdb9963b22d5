#include "Core/LocalizedOrder.h"

#include <QCollator>
#include <QLocale>

namespace {
// Qt's collator ignores letter case only for real locales, so the C locale sorts as English does.
QCollator systemCollator()
{
    const auto locale = QLocale::system();
    QCollator collator(locale.language() == QLocale::C ? QLocale(QLocale::English) : locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

QStringView run(const QString &text, qsizetype &position)
{
    const qsizetype start = position;
    const bool digits = text.at(position).isDigit();
    while (position < text.size() && text.at(position).isDigit() == digits)
        ++position;
    return QStringView(text).mid(start, position - start);
}

QStringView significant(QStringView number)
{
    qsizetype zeros = 0;
    while (zeros < number.size() - 1 && number.at(zeros) == QLatin1Char('0'))
        ++zeros;
    return number.mid(zeros);
}
} // namespace

int localizedStandardCompare(const QString &a, const QString &b)
{
    // Digit runs are compared here rather than by the collator's numeric mode, which some locales lack.
    const QCollator collator = systemCollator();
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto left = run(a, i);
        const auto right = run(b, j);
        int order = 0;
        if (left.front().isDigit() && right.front().isDigit()) {
            const auto x = significant(left), y = significant(right);
            order = x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : x.compare(y);
        } else {
            order = collator.compare(left.toString().toCaseFolded(), right.toString().toCaseFolded());
        }
        if (order != 0)
            return order;
    }
    return int(i < a.size()) - int(j < b.size());
}
