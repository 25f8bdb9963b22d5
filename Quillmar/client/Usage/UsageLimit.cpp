#include "Usage/UsageLimit.h"

#include "Core/Json.h"

namespace {
std::optional<UsageWindow> usageWindow(const QJsonObject &limit, QStringView key)
{
    const auto values = jsonObject(limit, key);
    const auto used = values ? jsonDouble(*values, u"usedPercent") : std::nullopt;
    if (!used)
        return std::nullopt;
    return UsageWindow{*used, jsonInteger(*values, u"windowDurationMins").value_or(0),
                       jsonDouble(*values, u"resetsAt")};
}
} // namespace

UsageLimit UsageLimit::fromJson(const QJsonObject &limit)
{
    return {jsonString(limit, u"limitId"), jsonString(limit, u"limitName"), usageWindow(limit, u"primary"),
            usageWindow(limit, u"secondary")};
}

std::optional<QString> UsageLimit::shownName() const
{
    return name && !name->isEmpty() ? name : id;
}
