#pragma once

#include "Core/QuillmarError.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// The agent behind a bridge, as its "/health" names it: "codex" (the real agent), "simulated" (the
// bridge's own stand-in, with the reason why it answers) or nothing from a bridge too old to say.
struct BridgeAgent
{
    enum class State
    {
        Online,
        Starting, // a process is on its way up: a moment to wait, not a fault
        Offline
    };

    QString kind;
    QString reason;
    State state = State::Offline;
    // Whether an account is signed in, once the bridge has asked the agent.
    std::optional<bool> signedIn;

    // "agent", "agentState", "agentReason" and "agentSignedIn" of a "/health" reply; a bridge that
    // gives no known state is read by its "online". The reason is cut to a readable length.
    static BridgeAgent fromHealth(const QJsonObject &health);

    bool isSimulated() const { return kind == QLatin1String("simulated"); }
    bool isStarting() const { return state == State::Starting; }
    // "Codex agent", "simulated agent", or "Codex service" when the bridge does not say.
    QString name() const;
    // The handshake's sentence while the agent is not online.
    QString offlineSentence() const;
    // One sentence on the agent that answers, for the bridge's card and the set-up sheet: which one,
    // whether it is still starting, why the simulated one answers, how to sign the real one in. Empty
    // for a bridge too old to say.
    QString note() const;

    bool operator==(const BridgeAgent &) const = default;
};

// The handshake's failure while the bridge's agent is still starting; the connection keeps retrying.
class AgentStarting : public QuillmarError
{
public:
    explicit AgentStarting(BridgeAgent agent);

    const BridgeAgent &agent() const { return m_agent; }

private:
    BridgeAgent m_agent;
};
