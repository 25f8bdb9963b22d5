#include "QuillmarFailureCause.h"

#include <array>

namespace {
constexpr std::array<const char *, 7> names{"unexpected",   "userCancelled",        "userInput",   "permissionDenied",
                                            "missingSetup", "expectedConnectivity", "unclassified"};
}

QString rawValue(QuillmarFailureCause cause)
{
    return QString::fromLatin1(names.at(static_cast<size_t>(cause)));
}

std::optional<QuillmarFailureCause> failureCause(const QString &raw)
{
    for (size_t index = 0; index < names.size(); ++index) {
        if (raw == QLatin1String(names.at(index)))
            return static_cast<QuillmarFailureCause>(index);
    }
    return std::nullopt;
}
