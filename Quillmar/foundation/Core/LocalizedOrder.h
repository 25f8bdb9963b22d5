#pragma once

#include <QString>

// The order a file manager gives names in the user's locale: letter case ignored, and runs of digits
// compared by their value, so that "Project 2" comes before "Project 10". Negative, zero or positive.
int localizedStandardCompare(const QString &a, const QString &b);

// Whether `a` comes strictly before `b` in that order.
inline bool localizedStandardLess(const QString &a, const QString &b)
{
    return localizedStandardCompare(a, b) < 0;
}
