// A 24 MiB relay asset saved and read back through the PostgreSQL relay store, against the floor of one
// binary libpq insert and one select of the same bytes on a connection of the same kind (TLS, same
// role, a table with the same storage). Target: ratio at most 1.5.

#include "CloudRelay/CloudBridgeTransport.h"
#include "CloudRelay/CloudRelay.h"
#include "CloudRelay/PostgresCloudStore.h"
#include "PostgresFixture.h"
#include "RunTask.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <libpq-fe.h>
#include <vector>

namespace {
constexpr int rounds = 7;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

template <typename T> T await(QCoro::Task<T> task)
{
    auto outcome = runToEnd(std::move(task));
    if (!outcome.value) {
        std::fprintf(stderr, "%s\n", qPrintable(outcome.error ? outcome.error->localizedDescription() : "timed out"));
        std::exit(1);
    }
    if constexpr (!std::is_void_v<T>)
        return *outcome.value;
}

// One binary insert and one binary select of the bytes, on the role's own TLS connection.
double floorMilliseconds(PGconn *connection, const QByteArray &bytes, int id)
{
    const auto key = QByteArray::number(id);
    QElapsedTimer clock;
    clock.start();
    const char *insertValues[] = {key.constData(), bytes.constData()};
    const int insertLengths[] = {int(key.size()), int(bytes.size())};
    const int insertFormats[] = {0, 1};
    PQclear(PQexecParams(connection, "INSERT INTO public.relay_bench (id, data) VALUES ($1, $2)", 2, nullptr,
                         insertValues, insertLengths, insertFormats, 1));
    const char *selectValues[] = {key.constData()};
    PGresult *result = PQexecParams(connection, "SELECT data FROM public.relay_bench WHERE id = $1", 1, nullptr,
                                    selectValues, nullptr, nullptr, 1);
    const QByteArray back(PQgetvalue(result, 0, 0), PQgetlength(result, 0, 0));
    PQclear(result);
    const double elapsed = double(clock.nsecsElapsed()) / 1e6;
    if (back != bytes) {
        std::fprintf(stderr, "The floor read back other bytes.\n");
        std::exit(1);
    }
    return elapsed;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (const auto missing = PostgresFixture::missingReason(); !missing.isEmpty()) {
        std::printf("relay asset round trip: skipped. %s\n", qPrintable(missing));
        return 0;
    }
    PostgresFixture server;
    if (!server.start()) {
        std::fprintf(stderr, "The PostgreSQL fixture did not start: %s\n", qPrintable(server.error()));
        return 1;
    }
    const auto role = PostgresFixture::firstRole;
    server.administer(QStringLiteral("CREATE TABLE public.relay_bench (id int PRIMARY KEY, data bytea)"));
    server.administer(QStringLiteral("ALTER TABLE public.relay_bench ALTER COLUMN data SET STORAGE EXTERNAL"));
    server.administer(QStringLiteral("GRANT SELECT, INSERT ON public.relay_bench TO %1").arg(role));

    QByteArray bytes(cloudSizeLimit, Qt::Uninitialized);
    for (qsizetype index = 0; index < bytes.size(); ++index)
        bytes[index] = char((index * 131 + index / 4093) & 0xff);
    const TemporaryAsset file(bytes);

    PGconn *connection = nullptr;
    try {
        connection = PostgresFixture::connect(server.clientParameters(role));
    } catch (const QuillmarError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.localizedDescription()));
        return 1;
    }

    auto store = std::make_shared<PostgresCloudStore>(server.settings(role));
    const QString zone = QStringLiteral("bench");
    await(store->saveZone(zone));

    std::vector<double> storeTimes;
    std::vector<double> floorTimes;
    // The first round of each warms the connection and the server's caches.
    for (int round = 0; round <= rounds; ++round) {
        const double floor = floorMilliseconds(connection, bytes, round);
        CloudRecord record(cloudExchangeRecordType, {zone, QStringLiteral("request-%1").arg(round)});
        record.set(QStringLiteral("input"), CloudAsset::file(file.path()));
        QElapsedTimer clock;
        clock.start();
        const auto saved = await(store->saveRecord(record));
        const auto fetched = await(store->fetchRecord(saved.recordID()));
        const auto back = readCloudAsset(fetched, QStringLiteral("input"));
        const double elapsed = double(clock.nsecsElapsed()) / 1e6;
        if (back != bytes) {
            std::fprintf(stderr, "The store read back other bytes.\n");
            return 1;
        }
        if (round > 0) {
            storeTimes.push_back(elapsed);
            floorTimes.push_back(floor);
        }
    }
    PQfinish(connection);
    store.reset();

    const double storeMs = median(storeTimes);
    const double floorMs = median(floorTimes);
    std::printf("relay asset round trip (24 MiB, PostgreSQL over TLS): %.1f ms through the store; floor (one binary "
                "libpq insert + select): %.1f ms; ratio %.2f (target at most 1.5)\n",
                storeMs, floorMs, storeMs / floorMs);
    return 0;
}
