#include "BridgeClient/BridgeAgent.h"

#include "Core/Json.h"
#include "Core/ShownText.h"

namespace {
// A bridge's sentence is shown as it is, but not at any length.
constexpr qsizetype longestReason = 300;

const QString signedOutSentence =
    QStringLiteral("Codex is not signed in on this computer. Run “codex login” in a terminal, then try again.");

std::optional<BridgeAgent::State> stateNamed(const QString &text)
{
    if (text == QLatin1String("online"))
        return BridgeAgent::State::Online;
    if (text == QLatin1String("starting"))
        return BridgeAgent::State::Starting;
    if (text == QLatin1String("offline"))
        return BridgeAgent::State::Offline;
    return std::nullopt;
}

QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}
} // namespace

BridgeAgent BridgeAgent::fromHealth(const QJsonObject &health)
{
    BridgeAgent agent;
    agent.kind = jsonString(health, u"agent").value_or(QString()).left(32);
    agent.reason = leadingCharacters(jsonString(health, u"agentReason").value_or(QString()).simplified(), longestReason);
    const auto online = jsonBool(health, u"online") == true;
    agent.state = stateNamed(jsonString(health, u"agentState").value_or(QString()))
                      .value_or(online ? State::Online : State::Offline);
    // "online" decides: a bridge that says it is online is not starting, and one that is not, is not online.
    if (online != (agent.state == State::Online))
        agent.state = online ? State::Online : State::Offline;
    agent.signedIn = jsonBool(health, u"agentSignedIn");
    return agent;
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
    if (isStarting())
        return QStringLiteral("The bridge is reachable but its %1 is still starting.").arg(name());
    auto sentence = QStringLiteral("The bridge is reachable but its %1 is offline.").arg(name());
    // A missing codex is the usual reason, and the bridge says where it looked.
    if (kind == QLatin1String("codex") && !reason.isEmpty())
        sentence += QLatin1Char(' ') + reason;
    return sentence;
}

QString BridgeAgent::note() const
{
    if (kind != QLatin1String("codex") && !isSimulated())
        return {};
    const auto agent = capitalised(QStringLiteral("the ") + name());
    switch (state) {
    case State::Starting:
        return agent + QStringLiteral(" is starting.");
    case State::Offline:
        return kind == QLatin1String("codex") && !reason.isEmpty() ? agent + QStringLiteral(" is offline. ") + reason
                                                                   : agent + QStringLiteral(" is offline.");
    case State::Online:
        break;
    }
    if (isSimulated())
        return reason.isEmpty() ? QStringLiteral("The simulated agent answers, not Codex.") : reason;
    if (signedIn == false)
        return reason.isEmpty() ? signedOutSentence : reason;
    return QStringLiteral("The Codex agent answers.");
}

AgentStarting::AgentStarting(BridgeAgent agent)
    : QuillmarError(QStringLiteral("Quillmar"), 1, agent.offlineSentence()), m_agent(std::move(agent))
{}
