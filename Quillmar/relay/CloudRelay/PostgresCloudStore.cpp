#include "CloudRelay/PostgresCloudStore.h"

#include "CloudRelay/PostgresSession.h"

namespace {
std::optional<RelayServerAddress> parsedAddress(const QString &address, std::optional<QuillmarError> &error)
{
    try {
        return RelayServerAddress::parse(address);
    } catch (const QuillmarError &malformed) {
        error = malformed;
        return std::nullopt;
    }
}

// Opens sessions from copies of the settings: the worker may still run while this store is destroyed.
std::function<std::unique_ptr<SqlCloudSession>()> sessionFactory(const RelayServerSettings &settings)
{
    std::optional<QuillmarError> error;
    const auto address = parsedAddress(settings.address, error);
    return [address, error, caFile = settings.caFile,
            password = settings.password.value_or(QString())]() -> std::unique_ptr<SqlCloudSession> {
        if (error)
            throw *error;
        return std::make_unique<PostgresSession>(*address, caFile, password);
    };
}

CloudAccountStatus connectedAccount(SqlCloudEngine &engine)
{
    // The first statement connects: a refused role or password fails it with the sentence that says so,
    // which tells the user more than "no account" would.
    engine.serverTime();
    return CloudAccountStatus::Available;
}
} // namespace

PostgresCloudStore::PostgresCloudStore(const RelayServerSettings &settings)
    : SqlCloudStore(QStringLiteral("PostgreSQL relay store"), sessionFactory(settings)),
      m_hasPassword(settings.password.has_value() && !settings.password->isEmpty())
{
    parsedAddress(settings.address, m_addressError);
}

QCoro::Task<CloudAccountStatus> PostgresCloudStore::accountStatus()
{
    if (m_addressError)
        throw *m_addressError;
    if (!m_hasPassword)
        co_return CloudAccountStatus::NoAccount;
    auto connecting = withEngine(&connectedAccount);
    co_return co_await std::move(connecting);
}
