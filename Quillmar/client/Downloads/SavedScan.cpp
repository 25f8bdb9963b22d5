#include "Downloads/SavedScan.h"

#include "BridgeClient/BridgeClient.h"
#include "Core/Json.h"
#include "Core/QuillmarError.h"
#include "Platform/UserDefaults.h"

#include <QStringList>

namespace SavedScan {

QString key(QLatin1StringView prefix, const BridgeLink *remote)
{
    return QString(prefix) + (remote ? remote->profileID() : QString());
}

std::optional<QJsonObject> restore(const QString &key)
{
    const auto data = UserDefaults::standard().data(key);
    if (!data)
        return std::nullopt;
    return parseJsonObjectStrict(*data);
}

QCoro::Task<Outcome> fetch(QPointer<QObject> owner, QPointer<BridgeClient> remote, QString path, bool force,
                           QString key, QString failurePrefix, CancellationToken cancel)
{
    Outcome outcome;
    if (!remote)
        co_return outcome;
    const auto target = force ? path + QStringLiteral("?refresh=1") : path;
    try {
        outcome.reply = co_await remote->request(target, std::nullopt, 10, cancel);
    } catch (const CancellationError &) {
        outcome.cancelled = true;
        co_return outcome;
    } catch (const std::exception &error) {
        outcome.message = failurePrefix + describeError(error);
        co_return outcome;
    }
    if (!owner)
        co_return outcome;
    UserDefaults::standard().setData(key, compactJson(*outcome.reply));
    QStringList lines;
    for (const auto &error : jsonObjects(*outcome.reply, u"errors")) {
        lines.append(jsonString(error, u"project").value_or(QString()) + QStringLiteral(": ") +
                     jsonString(error, u"message").value_or(QString()));
    }
    outcome.message = lines.join(QLatin1Char('\n'));
    co_return outcome;
}

} // namespace SavedScan
