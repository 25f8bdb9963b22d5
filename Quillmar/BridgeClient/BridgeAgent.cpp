#include "BridgeClient/BridgeAgent.h"

#include "Core/Json.h"
#include "Core/ShownText.h"

namespace {
// A bridge's sentence is shown as it is, but not at any length.
constexpr qsizetype longestReason = 300;
} // namespace

BridgeAgent BridgeAgent::fromHealth(const QJsonObject &health)
{
    return {jsonString(health, u"agent").value_or(QString()).left(32),
            leadingCharacters(jsonString(health, u"agentReason").value_or(QString()).simplified(), longestReason)};
}

QString BridgeAgent::name() const
{
    if (kind == QLatin1String("codex"))
        return QStringLiteral("Codex agent");
    if (isSimulated())
        return QStringLiteral("simulated agent");
    return QStringLiteral("Codex service");
}

QString BridgeAgent::offlineSentence() const
{
    auto sentence = QStringLiteral("The bridge is reachable but its %1 is offline.").arg(name());
    // A missing codex is the usual reason, and the bridge says where it looked.
    if (kind == QLatin1String("codex") && !reason.isEmpty())
        sentence += QLatin1Char(' ') + reason;
    return sentence;
}

QString BridgeAgent::simulatedNote() const
{
    if (!isSimulated())
        return {};
    return reason.isEmpty() ? QStringLiteral("The simulated agent answers, not Codex.") : reason;
}
