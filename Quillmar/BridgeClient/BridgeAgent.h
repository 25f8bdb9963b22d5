#pragma once

#include <QJsonObject>
#include <QString>

// The agent behind a bridge, as its "/health" names it: "codex" (the real agent), "simulated" (the
// bridge's own stand-in, with the reason why it answers) or nothing from a bridge too old to say.
struct BridgeAgent
{
    QString kind;
    QString reason;

    // "agent" and "agentReason" of a "/health" reply; the reason is cut to a readable length.
    static BridgeAgent fromHealth(const QJsonObject &health);

    bool isSimulated() const { return kind == QLatin1String("simulated"); }
    // "Codex agent", "simulated agent", or "Codex service" when the bridge does not say.
    QString name() const;
    // The handshake's sentence while the agent is not online.
    QString offlineSentence() const;
    // Why the simulated agent answers instead of Codex; empty while Codex does.
    QString simulatedNote() const;

    bool operator==(const BridgeAgent &) const = default;
};
