#pragma once

// The rules of linking a project on one paired machine to a chat on another.

#include <QJsonObject>
#include <QString>
#include <optional>

namespace ProjectCollaboration {
// The request handler a bridge lists in "/health" when it can grant and link projects.
inline constexpr QLatin1StringView requestHandler{"projectCollaboration"};

// Whether a "/health" reply lists the handler among an array of texts.
bool isSupported(const QJsonObject &health);

// "<machine name> / <last folder of the chat's working folder>", with "Project" when there is no chat.
QString sourceName(const QString &machineName, const std::optional<QString> &chatFolder);

// The host of an endpoint exactly as written (no case folding); empty when it does not parse.
QString endpointHost(const QString &endpoint);

// An address that may be handed to another bridge: HTTPS with a host and no user, password,
// query or fragment, or a relay address.
bool isShareableEndpoint(const QString &endpoint);

// The address at which the chat's bridge will reach the project's bridge. A loopback address of
// the project's bridge means nothing to another machine, so the address that bridge reported in
// its grant is used instead; nothing when there is no usable one.
struct EndpointChoice
{
    QString endpoint;
    // The grant reported an address that must not be passed on.
    bool refused = false;
};
EndpointChoice chooseEndpoint(const QString &projectEndpoint, bool sameBridge, const QJsonObject &grant);
} // namespace ProjectCollaboration
