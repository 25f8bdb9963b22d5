#pragma once

#include <QLatin1StringView>

// Per-profile user-defaults keys of the client: the prefix followed by the profile id (the
// outgoing project requests take the bridge identity instead).
namespace RemoteKeys {
inline constexpr QLatin1StringView endpoint("endpoint-");
inline constexpr QLatin1StringView bridgeID("bridge-id-");
inline constexpr QLatin1StringView chatTitles("chat-titles-");
inline constexpr QLatin1StringView hiddenChats("hidden-chats-");
inline constexpr QLatin1StringView chatActivity("chat-activity-");
inline constexpr QLatin1StringView threadWorkspaces("thread-workspaces-");
inline constexpr QLatin1StringView completions("completions-");
inline constexpr QLatin1StringView completionReads("completion-reads-");
inline constexpr QLatin1StringView outbox("outbox-");
inline constexpr QLatin1StringView submissions("submissions-");
inline constexpr QLatin1StringView projects("projects-");
inline constexpr QLatin1StringView chats("chats-");
inline constexpr QLatin1StringView photoDrafts("photo-drafts-");
inline constexpr QLatin1StringView projectOutgoing("project-outgoing-");

// Global keys.
inline constexpr QLatin1StringView menuBarOnly("menuBarOnly");
} // namespace RemoteKeys
