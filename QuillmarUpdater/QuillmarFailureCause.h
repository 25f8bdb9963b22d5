#pragma once

#include <QString>
#include <optional>

// Why an operation failed, as the app classifies it; only `Unexpected` becomes a report.
enum class QuillmarFailureCause
{
    Unexpected,
    UserCancelled,
    UserInput,
    PermissionDenied,
    MissingSetup,
    ExpectedConnectivity,
    Unclassified,
};

QString rawValue(QuillmarFailureCause cause);
// Only one of the seven names, exactly.
std::optional<QuillmarFailureCause> failureCause(const QString &rawValue);
