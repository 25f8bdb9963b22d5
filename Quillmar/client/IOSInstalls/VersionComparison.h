#pragma once

#include <QList>
#include <QString>
#include <optional>

// Dotted version strings such as 37, 1.4 or 2.0.11: one to three runs of ASCII digits, at most 32
// characters. Pure; safe on any thread.
namespace VersionComparison {

// The numeric parts in order, or nothing when the text is not such a version string (a part above the
// largest unsigned 64-bit value rejects the whole text).
std::optional<QList<quint64>> parseVersionParts(const QString &text);

// True only when both are version strings and `lower` is lower than `other` (missing parts count as 0).
bool isVersionLower(const QString &lower, const QString &other);

// Builds as texts in numeric string order: runs of digits by value, everything else character by
// character, case-sensitive. Negative when `a` comes before `b`, 0 when equal, positive after.
int compareBuilds(const QString &a, const QString &b);

// `candidate` comes after `installed` in build order.
inline bool isBuildNewer(const QString &candidate, const QString &installed)
{
    return compareBuilds(candidate, installed) > 0;
}

} // namespace VersionComparison
