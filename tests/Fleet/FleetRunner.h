#pragma once

#include "Core/Async.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QTest>
#include <optional>

namespace FleetTest {

// Runs the operation to its end; the failure's sentence, or nothing on success. The failure is caught
// inside a coroutine: waitFor never returns when the awaited task throws.
inline std::optional<QString> run(QCoro::Task<void> task)
{
    std::optional<QString> failure;
    auto capture = [](QCoro::Task<void> task, std::optional<QString> *failure) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            *failure = describeError(std::current_exception());
        }
    };
    QCoro::waitFor(capture(std::move(task), &failure));
    return failure;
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
