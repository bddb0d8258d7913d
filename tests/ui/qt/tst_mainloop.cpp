// The desktop's main loop: tasks from other threads reach the main thread in order, and Quit
// ends Qt's event loop.
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <thread>
#include <vector>

#include "QtTestSupport.h"
#include "ui/qt/QtMainLoop.h"

using namespace corvane;

// Posts tasks to QtMainLoop from worker threads and from the main thread, and records in local
// variables what they do. A posted task runs when Qt processes events, so the tests post first and
// then let QTRY_COMPARE, exec() or RunPending() do the processing. The recorded values then show
// the thread, the order and the number of runs.
class MainLoopTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init() { ui::qt::test::FailOnUnexpectedWarnings(); }

    void TasksFromManyThreadsRunOnTheMainThreadInPostingOrder() {
        ui::qt::QtMainLoop loop;
        constexpr int kThreads = 4;
        constexpr int kTasks = 2000;
        // One list per posting thread. The tasks append on the main thread, so the lists need no
        // lock.
        std::vector<std::vector<int>> seen(kThreads);
        bool offMainThread = false;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kTasks; ++i) {
                    loop.Post([&, t, i] {
                        offMainThread |= QThread::currentThread() != qApp->thread();
                        seen[static_cast<std::size_t>(t)].push_back(i);
                    });
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        QTRY_COMPARE(seen[kThreads - 1].size(), std::size_t(kTasks));
        QVERIFY(!offMainThread);
        for (const std::vector<int>& order : seen) {
            QCOMPARE(order.size(), std::size_t(kTasks));
            // Tasks of different threads may interleave; what is checked is the order within one
            // thread.
            QVERIFY(std::is_sorted(order.begin(), order.end()));
        }
    }

    void QuitPostedBeforeTheLoopRunsEndsIt() {
        ui::qt::QtMainLoop loop;
        bool before = false;
        loop.Post([&before] { before = true; });
        // The join ends before exec() starts, so a Quit that comes this early has to be remembered
        // by the loop.
        std::thread([&loop] { loop.Quit(); }).join();
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(before);
    }

    void RunPendingRunsWhatWasPostedNow() {
        ui::qt::QtMainLoop loop;
        int runs = 0;
        loop.Post([&runs, &loop] {
            ++runs;
            loop.Post([&runs] { ++runs; });  // posted while running: runs in the same call
        });
        loop.RunPending();
        QCOMPARE(runs, 2);
    }
};

QTEST_MAIN(MainLoopTest)
#include "tst_mainloop.moc"
