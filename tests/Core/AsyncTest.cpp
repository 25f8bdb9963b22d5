#include "Core/Async.h"

#include "TestRegistry.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {
enum class Outcome
{
    Running,
    Finished,
    Cancelled,
    Failed
};

QCoro::Task<void> record(QCoro::Task<void> task, Outcome &outcome)
{
    try {
        co_await task;
        outcome = Outcome::Finished;
    } catch (const CancellationError &) {
        outcome = Outcome::Cancelled;
    } catch (...) {
        outcome = Outcome::Failed;
    }
}
} // namespace

class AsyncTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sleepEndsEarlyWhenCancelled()
    {
        CancellationToken token;
        Outcome outcome = Outcome::Running;
        QElapsedTimer clock;
        clock.start();
        record(sleepFor(30s, token), outcome);
        QTimer::singleShot(20, [token] { token.cancel(); });
        QTRY_COMPARE_WITH_TIMEOUT(outcome, Outcome::Cancelled, 5000);
        QVERIFY(clock.elapsed() < 10000);
    }

    void sleepWithCancelledTokenThrowsAtOnce()
    {
        CancellationToken token;
        token.cancel();
        Outcome outcome = Outcome::Running;
        record(sleepFor(30s, token), outcome);
        QCOMPARE(outcome, Outcome::Cancelled);
    }

    void sleepFinishes()
    {
        Outcome outcome = Outcome::Running;
        record(sleepFor(5ms), outcome);
        QTRY_COMPARE(outcome, Outcome::Finished);
    }

    void taskHandleCancelsItsBody()
    {
        bool reachedEnd = false;
        auto handle = TaskHandle::start([&reachedEnd](CancellationToken token) -> QCoro::Task<void> {
            co_await sleepFor(30s, token);
            reachedEnd = true;
        });
        QVERIFY(!handle.isFinished());
        handle.cancel();
        QTRY_VERIFY(handle.isFinished());
        QVERIFY(handle.isCancelled());
        QVERIFY(!reachedEnd);
    }

    void taskEndsQuietlyWhenItsOwnerIsGone()
    {
        auto *owner = new QObject;
        QPointer<QObject> guarded(owner);
        bool touchedOwner = false;
        auto handle = TaskHandle::start([guarded, &touchedOwner](CancellationToken token) -> QCoro::Task<void> {
            co_await sleepFor(20ms, token);
            requireAlive(guarded);
            touchedOwner = true;
        });
        delete owner;
        QTRY_VERIFY(handle.isFinished());
        QVERIFY(!touchedOwner);
    }

    void sharedAttemptGivesEveryWaiterTheSameValue()
    {
        SharedAttempt<int> attempt;
        int starts = 0;
        auto start = [&starts]() -> QCoro::Task<int> {
            ++starts;
            co_await sleepFor(20ms);
            co_return 42;
        };
        // Named, so that the coroutines' captures outlive their suspension.
        std::optional<int> first, second, third;
        auto awaitFirst = [&]() -> QCoro::Task<void> { first = co_await attempt.run(start); };
        auto awaitSecond = [&]() -> QCoro::Task<void> { second = co_await attempt.run(start); };
        auto awaitThird = [&]() -> QCoro::Task<void> { third = co_await attempt.run(start); };
        awaitFirst();
        awaitSecond();
        QVERIFY(attempt.isRunning());
        QTRY_VERIFY(first && second);
        QCOMPARE(*first, 42);
        QCOMPARE(*second, 42);
        QCOMPARE(starts, 1);
        QVERIFY(!attempt.isRunning());

        // A later call starts a new attempt.
        awaitThird();
        QTRY_VERIFY(third);
        QCOMPARE(starts, 2);
    }

    void sharedAttemptGivesEveryWaiterTheSameFailure()
    {
        SharedAttempt<void> attempt;
        auto start = []() -> QCoro::Task<void> {
            co_await sleepFor(10ms);
            throw QuillmarError(QStringLiteral("Quillmar"), 1, QStringLiteral("The bridge is away."));
        };
        QStringList failures;
        auto wait = [&]() -> QCoro::Task<void> {
            try {
                co_await attempt.run(start);
            } catch (const QuillmarError &error) {
                failures.append(error.localizedDescription());
            }
        };
        wait();
        wait();
        QTRY_COMPARE(failures.size(), 2);
        QCOMPARE(failures, QStringList(2, QStringLiteral("The bridge is away.")));
    }

    void resetSharedAttemptStartsAFreshOne()
    {
        SharedAttempt<int> attempt;
        int starts = 0;
        auto start = [&starts]() -> QCoro::Task<int> {
            const int mine = ++starts;
            co_await sleepFor(20ms);
            co_return mine;
        };
        std::optional<int> first, second;
        auto awaitFirst = [&]() -> QCoro::Task<void> { first = co_await attempt.run(start); };
        auto awaitSecond = [&]() -> QCoro::Task<void> { second = co_await attempt.run(start); };
        awaitFirst();
        attempt.reset();
        awaitSecond();
        QTRY_VERIFY(first && second);
        QCOMPARE(*first, 1);
        QCOMPARE(*second, 2);
    }
};

QUILLMAR_TEST(AsyncTest)
#include "AsyncTest.moc"
