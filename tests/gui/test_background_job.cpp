// BackgroundJob: the result on the window's thread, an exception handed over, and the job done when no thread can
// be made.
#include "app/background_job.h"
#include "tests/support/thread_starts.h"

#include <QFutureWatcher>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>
#include <string>
#include <thread>

using tessary::BackgroundJob;

// Runs a job through each of its three ways to end: a value, an exception, and a run on the
// caller's own thread when thread starts are refused. Results are collected with take(), which
// returns the value or rethrows.
class TestBackgroundJob : public QObject
{
    Q_OBJECT

private slots:
    void result_reaches_the_window_thread()
    {
        const auto window_thread = std::this_thread::get_id();
        BackgroundJob<std::string> job([window_thread] {
            return std::string(std::this_thread::get_id() == window_thread ? "here" : "elsewhere");
        });
        QFutureWatcher<std::string> watcher;
        // The spy is attached before setFuture(), so finished cannot be missed even when the job
        // ends first.
        QSignalSpy finished(&watcher, &QFutureWatcherBase::finished);
        watcher.setFuture(job.future());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(QString::fromStdString(job.take()), QStringLiteral("elsewhere"));
    }

    void exception_is_rethrown_by_take()
    {
        // The return type is spelled out because a body that only throws would be deduced as void.
        BackgroundJob<int> job([]() -> int { throw std::runtime_error("disk gone"); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, job.take());
    }

    void no_thread_means_the_caller_runs_it()
    {
        // Declared before the job, so the refusal is in force while the job is built.
        const tessary::testing::NoNewThreads refused;
        const auto caller = std::this_thread::get_id();
        bool ran_here = false;
        BackgroundJob<void> job([&] { ran_here = std::this_thread::get_id() == caller; });
        QVERIFY(job.ready());
        job.take();
        QVERIFY(ran_here);
    }
};

QTEST_GUILESS_MAIN(TestBackgroundJob)
#include "test_background_job.moc"
