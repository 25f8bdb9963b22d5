#pragma once

#include "RunTask.h"

#include <QCoro/QCoroTask>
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
} // namespace FleetTest

#define VERIFY_SUCCEEDS(task)                                                                                          \
    do {                                                                                                               \
        const auto failure = FleetTest::run(task);                                                                     \
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));                                                   \
    } while (false)
