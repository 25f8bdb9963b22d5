#pragma once

// What a client needs of the relay: which endpoints go through it, whether the user allowed that, and
// the route a request takes. The relay library implements the route and installs it, so that the client
// depends on none of the relay's stores.

#include "Core/QuillmarError.h"
#include "Core/TextChecks.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

inline const QString cloudErrorDomain = QStringLiteral("Quillmar Relay");
// Boolean user default: true once the user has enabled the relay connection on this device.
inline const QString cloudClientConsentKey = QStringLiteral("icloud-client-consent");

// The relay host of an "icloud://<uuid>" endpoint, lower-cased; nothing for any other endpoint.
std::optional<QString> cloudHostID(const QString &endpoint);

QuillmarError cloudError(const QString &message, int code);

// Whether the user agreed to carry commands through the relay; false when never answered.
bool cloudClientConsentGiven();

// What the host's bridge answered to one relayed request.
struct CloudBridgeReply
{
    QByteArray body;
    int status = 0;
};

// Carries one bridge request to a relay host and back.
class RelayRoute
{
public:
    virtual ~RelayRoute() = default;

    // POST with a body, GET without; waits for the host's reply until the time-out.
    virtual QCoro::Task<CloudBridgeReply> send(QString hostID, QString path, std::optional<QByteArray> body,
                                               double timeoutSeconds) = 0;

    // The route that clients take now; throws when no relay is linked into the program.
    static RelayRoute &current();
    // Where current() finds the route: a function, since the relay makes its route on first use and
    // tests put another in its place.
    static void install(std::function<RelayRoute &()> route);
};
