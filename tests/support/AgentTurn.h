#pragma once

// Talking to a bridge's agent from an end-to-end test: start a turn, read the agent's answer.

#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Chats/Entry.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

// The text of the agent's first entry in a chat's timeline; empty before it answers.
inline QString codexText(const QList<Entry> &entries)
{
    for (const auto &entry : entries) {
        if (entry.role == QLatin1String("CODEX"))
            return entry.text;
    }
    return {};
}

// Starts a turn with the text in the thread, as the composer does.
inline QCoro::Task<void> say(Remote *remote, QString thread, QString text)
{
    co_await remote->chats().startTurn(std::move(thread), std::move(text));
}
