#include "util/task_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "thread_starts.h"
#include "util/process.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// A door pieces wait at until the test opens it.
class Gate {
  public:
    void wait() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

template <class T>
T takeWithin(Pending<T>& p, std::chrono::milliseconds limit = 20s) {
    EXPECT_TRUE(p.waitUntil(Clock::now() + limit)) << "the piece did not end";
    return p.get();
}

// A chain of pieces, each queued after the one before it ended: with far
// fewer workers than links, and with none at all, it completes, because no
// link ever holds a worker while it waits.
TEST(TaskPool, ContinuationsNeverHoldAWorker) {
    for (size_t workers : {0u, 1u, 2u, 8u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        TaskPool pool(workers);
        std::atomic<int> count{0};
        std::vector<Pending<int>> chain;
        chain.push_back(pool.submit([&] { return ++count; }));
        for (int i = 1; i < 40; ++i) {
            chain.push_back(pool.submitAfter({chain.back().ended()}, [&] { return ++count; }));
        }
        for (int i = 39; i >= 0; --i) EXPECT_EQ(takeWithin(chain[i]), i + 1);
        EXPECT_TRUE(pool.finish(Clock::now() + 5s));
    }
}

// The piece is queued when the last of its inputs ends, also when that input
// failed, and not before.
TEST(TaskPool, SubmitAfterStartsWhenTheLastInputHasEnded) {
    TaskPool pool(2);
    Gate first, second;
    std::atomic<bool> started{false};
    auto a = pool.submit([&] { first.wait(); });
    auto b = pool.submit([&]() -> int {
        second.wait();
        throw std::runtime_error("boom");
    });
    auto after = pool.submitAfter({a.ended(), b.ended()}, [&] {
        started = true;
        return 7;
    });
    first.open();
    takeWithin(a);
    EXPECT_FALSE(after.waitUntil(Clock::now() + 100ms));
    EXPECT_FALSE(started.load());
    second.open();
    EXPECT_EQ(takeWithin(after), 7);
    EXPECT_THROW(b.get(), std::runtime_error);
}

// Waiting for another piece from inside a piece is refused: the piece fails
// at once instead of holding its worker.
TEST(TaskPool, APieceThatWaitsForAnotherFails) {
    for (size_t workers : {0u, 2u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        TaskPool pool(workers);
        auto other = std::make_shared<Pending<int>>(pool.submit([] { return 1; }));
        auto waiter = pool.submit([other] {
            other->waitUntil(Clock::now() + 1s);
            return 2;
        });
        ASSERT_TRUE(waiter.waitUntil(Clock::now() + 20s));
        EXPECT_THROW(waiter.get(), std::logic_error);
    }
}

TEST(TaskPool, AFailureReachesTheOneWhoTakesTheResult) {
    TaskPool pool(2);
    auto bad = pool.submit([]() -> int { throw std::runtime_error("boom"); });
    auto good = pool.submit([] { return 7; });
    ASSERT_TRUE(bad.waitUntil(Clock::now() + 20s));
    EXPECT_THROW(bad.get(), std::runtime_error);
    EXPECT_EQ(takeWithin(good), 7);
}

// The next step of a chain under way goes ahead of pieces not yet started.
TEST(TaskPool, SubmitFirstGoesAheadOfTheQueue) {
    TaskPool pool(1);
    Gate gate;
    std::vector<int> order;
    auto blocker = pool.submit([&] { gate.wait(); });
    auto later = pool.submit([&] { order.push_back(2); });
    auto first = pool.submitFirst([&] { order.push_back(1); });
    gate.open();
    takeWithin(later);
    takeWithin(first);
    takeWithin(blocker);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// Ending the pool waits for running pieces only until the deadline: a piece
// that never returns is left to end on its own, and what was not started
// never runs.
TEST(TaskPool, FinishLeavesAStuckPieceBehind) {
    auto gate = std::make_shared<Gate>();
    auto started = std::make_shared<Gate>();
    auto stuckEnded = std::make_shared<std::promise<void>>();
    auto stuckDone = stuckEnded->get_future();
    std::atomic<bool> laterRan{false};
    Pending<void> later = [&] {
        TaskPool pool(1);
        pool.submit([gate, started, stuckEnded] {
            started->open();
            gate->wait();
            stuckEnded->set_value();
        });
        auto queued = pool.submit([&] { laterRan = true; });
        started->wait();
        const auto start = Clock::now();
        EXPECT_FALSE(pool.finish(start + 200ms));
        EXPECT_GE(Clock::now() - start, 200ms);
        EXPECT_LT(Clock::now() - start, 10s);
        EXPECT_FALSE(pool.finish(Clock::now() + 1s)) << "a second call gives the same";
        return queued;
    }();
    // The pool is gone; its stuck worker is not.
    ASSERT_TRUE(later.waitUntil(Clock::now() + 5s));
    EXPECT_THROW(later.get(), std::future_error);
    gate->open();
    EXPECT_EQ(stuckDone.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(laterRan.load());
}

TEST(TaskPool, FinishWaitsForRunningPiecesUntilTheDeadline) {
    TaskPool pool(2);
    Gate started;
    std::atomic<bool> ended{false};
    pool.submit([&] {
        started.open();
        std::this_thread::sleep_for(100ms);
        ended = true;
    });
    started.wait();
    EXPECT_TRUE(pool.finish(Clock::now() + 20s));
    EXPECT_TRUE(ended.load());
}

// Once the pool has ended, a piece still running cannot queue more work.
TEST(TaskPool, NothingIsQueuedAfterTheEnd) {
    auto gate = std::make_shared<Gate>();
    auto started = std::make_shared<Gate>();
    auto next = std::make_shared<std::promise<Pending<int>>>();
    auto nextFuture = next->get_future();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    {
        TaskPool pool(1);
        TaskQueue queue = pool.queue();
        pool.submit([gate, started, queue, next, ran] {
            started->open();
            gate->wait();
            next->set_value(queue.submit([ran] {
                *ran = true;
                return 1;
            }));
        });
        started->wait();
        EXPECT_FALSE(pool.finish(Clock::now() + 50ms));
        gate->open();
    }
    ASSERT_EQ(nextFuture.wait_for(20s), std::future_status::ready);
    Pending<int> dropped = nextFuture.get();
    ASSERT_TRUE(dropped.waitUntil(Clock::now() + 5s));
    EXPECT_THROW(dropped.get(), std::future_error);
    EXPECT_FALSE(ran->load());
}

// With no worker thread, pieces run as they are queued, but the run's
// deadline still holds: a program a piece runs is ended by it, and a piece
// queued after it never runs, its result never coming.
TEST(TaskPool, WithoutWorkersTheDeadlineStillHolds) {
    const auto start = Clock::now();
    const auto deadline = start + 1500ms;
    TaskPool pool(0, deadline);
    ASSERT_EQ(pool.workerCount(), 0u);
    auto child = pool.submit([] {
        return runCommand(test::selfPath().string(), {"--child", "print", "x", "sleep", "30000"});
    });
    const auto afterChild = Clock::now();
    EXPECT_LT(afterChild - start, 10s) << "the child ran its own 60 s";
    ASSERT_TRUE(child.waitUntil(deadline));
    const CommandResult r = child.get();
    EXPECT_EQ(r.Stdout, "x");
    EXPECT_TRUE(r.Error.starts_with("timed out after ")) << r.Error;

    std::atomic<bool> ran{false};
    auto late = pool.submit([&ran] {
        ran = true;
        return 1;
    });
    EXPECT_FALSE(late.waitUntil(Clock::now() + 200ms));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(pool.finish(Clock::now()));
    EXPECT_FALSE(ran);
}

// A thread the system will not start leaves fewer workers, and never ends the
// process; with none at all, the pieces run on the thread that queues them.
TEST(TaskPool, ThreadsThatCannotStartLeaveFewerWorkers) {
    const std::thread::id caller = std::this_thread::get_id();
    for (size_t allowed : {0u, 1u, 3u}) {
        SCOPED_TRACE(std::to_string(allowed) + " threads start");
        test::FailingThreadStarts starts(allowed);
        TaskPool pool(4);
        EXPECT_EQ(pool.workerCount(), allowed);
        EXPECT_GE(starts.refused(), 1u);
        std::vector<Pending<std::thread::id>> ran;
        for (int i = 0; i < 20; ++i)
            ran.push_back(pool.submit([] { return std::this_thread::get_id(); }));
        for (Pending<std::thread::id>& r : ran) {
            if (allowed == 0)
                EXPECT_EQ(takeWithin(r), caller);
            else
                EXPECT_NE(takeWithin(r), caller);
        }
        EXPECT_TRUE(pool.finish(Clock::now() + 20s));
    }
}

struct MapCase {
    size_t count;
    unsigned threads;  // 0: one per core
    size_t starts;     // threads the system starts
};

// Every call once, each result in its input's place whatever order the calls
// end in, also when threads cannot start.
TEST(TaskPool, ParallelMapKeepsTheInputOrder) {
    const MapCase cases[] = {
        {0, 4, 64}, {1, 4, 64}, {40, 1, 64}, {40, 3, 64}, {40, 0, 64},
        {40, 8, 0}, {40, 8, 1}, {40, 8, 2},  {3, 8, 64},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " calls, " + std::to_string(c.threads) +
                     " threads, " + std::to_string(c.starts) + " start");
        test::FailingThreadStarts starts(c.starts);
        std::vector<std::atomic<int>> calls(c.count);
        const std::vector<std::string> got = parallelMap(c.count, c.threads, [&](size_t i) {
            ++calls[i];
            // Early inputs take longest, so later ones overtake them.
            if (i < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5 * (4 - i)));
            return "r" + std::to_string(i);
        });
        ASSERT_EQ(got.size(), c.count);
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(got[i], "r" + std::to_string(i));
            EXPECT_EQ(calls[i].load(), 1) << i;
        }
    }
}

// A call that fails stops none of the others; the failure of the lowest
// input comes out once all have ended.
TEST(TaskPool, ParallelMapRethrowsTheFirstFailureAfterAllCalls) {
    for (size_t startable : {0u, 64u}) {
        SCOPED_TRACE(std::to_string(startable) + " threads start");
        test::FailingThreadStarts starts(startable);
        std::atomic<size_t> calls{0};
        try {
            parallelMap(20, 3, [&](size_t i) {
                ++calls;
                if (i == 13 || i == 5) throw std::runtime_error("input " + std::to_string(i));
                return i;
            });
            ADD_FAILURE() << "no failure came out";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "input 5");
        }
        EXPECT_EQ(calls.load(), 20u);
    }
}

// The calling thread is told how far the calls are while they run: here they
// wait until it has been told three times.
TEST(TaskPool, ParallelMapTicksOnTheCallingThread) {
    const std::thread::id caller = std::this_thread::get_id();
    Gate ticked;
    std::vector<size_t> dones;
    bool onCaller = true;
    const std::vector<int> got = parallelMap(
        5, 2,
        [&](size_t i) {
            ticked.wait();
            return int(i);
        },
        [&](size_t done) {
            onCaller = onCaller && std::this_thread::get_id() == caller;
            dones.push_back(done);
            if (dones.size() == 3) ticked.open();
        },
        1ms);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(onCaller);
    ASSERT_GE(dones.size(), 3u);
    EXPECT_TRUE(std::is_sorted(dones.begin(), dones.end()));
    EXPECT_LE(dones.back(), 5u);
}

}  // namespace
}  // namespace velkaro
