#include "Core/Async.h"

#include "RunTask.h"
#include "TestRegistry.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {
// A shared attempt's body that counts its starts and ends only when the test releases it, so that
// waiters join it for certain while it runs.
struct GatedStart
{
    std::shared_ptr<int> starts = std::make_shared<int>(0);
    std::shared_ptr<AsyncEvent> release = std::make_shared<AsyncEvent>();

    std::function<QCoro::Task<int>()> body() const
    {
        return [starts = starts, release = release]() -> QCoro::Task<int> {
            const int mine = ++*starts;
            co_await *release;
            co_return mine;
        };
    }
};
} // namespace

class AsyncTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sleepEndsEarlyWhenCancelled()
    {
        CancellationToken token;
        const auto sleep = startTask(sleepFor(30s, token));
        QTimer::singleShot(20, [token] { token.cancel(); });
        // Far sooner than the sleep's own end.
        QTRY_VERIFY(sleep->finished);
        QVERIFY(sleep->cancelled);
    }

    void sleepWithCancelledTokenThrowsAtOnce()
    {
        CancellationToken token;
        token.cancel();
        const auto sleep = startTask(sleepFor(30s, token));
        QVERIFY(sleep->finished);
        QVERIFY(sleep->cancelled);
    }

    void sleepFinishes()
    {
        const auto sleep = startTask(sleepFor(5ms));
        QTRY_VERIFY(sleep->finished);
        QVERIFY(sleep->value);
    }

    void taskHandleCancelsItsBody()
    {
        const auto reachedEnd = std::make_shared<bool>(false);
        auto handle = TaskHandle::start([reachedEnd](CancellationToken token) -> QCoro::Task<void> {
            co_await sleepFor(30s, token);
            *reachedEnd = true;
        });
        QVERIFY(!handle.isFinished());
        handle.cancel();
        QTRY_VERIFY(handle.isFinished());
        QVERIFY(handle.isCancelled());
        QVERIFY(!*reachedEnd);
    }

    void taskEndsQuietlyWhenItsOwnerIsGone()
    {
        auto *owner = new QObject;
        QPointer<QObject> guarded(owner);
        const auto touchedOwner = std::make_shared<bool>(false);
        const auto resume = std::make_shared<AsyncEvent>();
        auto handle = TaskHandle::start([guarded, touchedOwner, resume](CancellationToken) -> QCoro::Task<void> {
            co_await *resume;
            requireAlive(guarded);
            *touchedOwner = true;
        });
        delete owner;
        resume->fire();
        QTRY_VERIFY(handle.isFinished());
        QVERIFY(!*touchedOwner);
    }

    void sharedAttemptGivesEveryWaiterTheSameValue()
    {
        SharedAttempt<int> attempt;
        GatedStart start;
        const auto first = startTask(attempt.run(start.body()));
        const auto second = startTask(attempt.run(start.body()));
        QVERIFY(attempt.isRunning());
        start.release->fire();
        QTRY_VERIFY(first->finished && second->finished);
        QCOMPARE(first->value, std::optional(1));
        QCOMPARE(second->value, std::optional(1));
        QCOMPARE(*start.starts, 1);
        QVERIFY(!attempt.isRunning());

        // A later call starts a new attempt.
        const auto third = startTask(attempt.run(start.body()));
        QTRY_VERIFY(third->finished);
        QCOMPARE(*start.starts, 2);
    }

    void sharedAttemptGivesEveryWaiterTheSameFailure()
    {
        SharedAttempt<void> attempt;
        const auto release = std::make_shared<AsyncEvent>();
        const auto start = [release]() -> QCoro::Task<void> {
            co_await *release;
            throw QuillmarError(QStringLiteral("Quillmar"), 1, QStringLiteral("The bridge is away."));
        };
        const auto first = startTask(attempt.run(start));
        const auto second = startTask(attempt.run(start));
        release->fire();
        QTRY_VERIFY(first->finished && second->finished);
        QCOMPARE(first->failureText(), QStringLiteral("The bridge is away."));
        QCOMPARE(second->failureText(), QStringLiteral("The bridge is away."));
    }

    void resetSharedAttemptStartsAFreshOne()
    {
        SharedAttempt<int> attempt;
        GatedStart start;
        const auto first = startTask(attempt.run(start.body()));
        attempt.reset();
        const auto second = startTask(attempt.run(start.body()));
        start.release->fire();
        QTRY_VERIFY(first->finished && second->finished);
        QCOMPARE(first->value, std::optional(1));
        QCOMPARE(second->value, std::optional(2));
    }
};

QUILLMAR_TEST(AsyncTest)
#include "AsyncTest.moc"
