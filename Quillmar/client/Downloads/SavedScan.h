#pragma once

#include "Core/Async.h"

#include <QJsonObject>
#include <QLatin1StringView>
#include <QPointer>
#include <QString>
#include <optional>

class BridgeClient;
class BridgeLink;

// A bridge's list of apps fetched as one reply and kept per profile under a defaults key, so that the list
// survives restarts and lost connections. The stores of desktop and iPhone apps share it.
namespace SavedScan {

// "<prefix><profile id>".
QString key(QLatin1StringView prefix, const BridgeLink *remote);
// The saved reply; nothing when none was saved or it is not a JSON object.
std::optional<QJsonObject> restore(const QString &key);

struct Outcome
{
    // Set when the bridge replied; the reply is saved by then.
    std::optional<QJsonObject> reply;
    // The reply's project errors, one a line, or the failure after `failurePrefix`.
    QString message;
    // A cancelled scan leaves the message as it was.
    bool cancelled = false;
};

// Asks `path` (with "?refresh=1" when forced) and saves the reply under `key`, unless `owner` went first.
QCoro::Task<Outcome> fetch(QPointer<QObject> owner, QPointer<BridgeClient> remote, QString path, bool force,
                           QString key, QString failurePrefix, CancellationToken cancel);

} // namespace SavedScan
