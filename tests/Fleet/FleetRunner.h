#pragma once

#include "Core/Async.h"
#include "RunTask.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QTest>
#include <optional>

namespace FleetTest {

// Runs the operation to its end; the failure's sentence, or nothing on success.
inline std::optional<QString> run(QCoro::Task<void> task)
{
    const auto outcome = runToEnd(std::move(task));
    if (!outcome.finished)
        return QStringLiteral("The operation did not finish in time.");
    return outcome.failure ? std::optional(outcome.failureText()) : std::nullopt;
}

// Starts a client's connection; its first attempt may fail while a fresh bridge's agent is still
// starting, and the driver keeps trying on its own.
template <typename Client> void startConnecting(Client *client)
{
    auto start = [](QPointer<Client> client) -> QCoro::Task<void> {
        try {
            co_await requireAlive(client)->connectionDriver()->start();
        } catch (...) {
            // The test waits for the connected state instead.
        }
    };
    detach(start(client));
}

} // namespace FleetTest

#define VERIFY_SUCCEEDS(task)                                                                                          \
    do {                                                                                                               \
        const auto failure = FleetTest::run(task);                                                                     \
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));                                                   \
    } while (false)
