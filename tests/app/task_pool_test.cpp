#include "app/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

namespace velkaro {
namespace {

// Each piece waits for the one queued before it: with far fewer workers than
// waiting pieces the chain still completes.
TEST(TaskPool, PiecesWaitingForEarlierOnesNeverStarveIt) {
    for (size_t workers : {0u, 1u, 2u, 8u}) {
        TaskPool pool(workers);
        std::vector<std::shared_future<int>> chain;
        chain.push_back(pool.submit([] { return 1; }).share());
        for (int i = 1; i < 40; ++i) {
            auto before = chain.back();
            chain.push_back(pool.submit([before] { return before.get() + 1; }).share());
        }
        ASSERT_EQ(chain.back().wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << workers << " workers";
        EXPECT_EQ(chain.back().get(), 40);
    }
}

TEST(TaskPool, AFailureReachesTheOneWhoTakesTheResult) {
    TaskPool pool(2);
    auto bad = pool.submit([]() -> int { throw std::runtime_error("boom"); });
    auto good = pool.submit([] { return 7; });
    EXPECT_THROW(bad.get(), std::runtime_error);
    EXPECT_EQ(good.get(), 7);
}

// The next step of a chain under way goes ahead of pieces not yet started.
TEST(TaskPool, SubmitFirstGoesAheadOfTheQueue) {
    TaskPool pool(1);
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::vector<int> order;
    auto blocker = pool.submit([gate] { gate.wait(); });
    auto later = pool.submit([&] { order.push_back(2); });
    auto first = pool.submitFirst([&] { order.push_back(1); });
    release.set_value();
    later.get();
    first.get();
    blocker.get();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// Everything queued runs before the pool goes away.
TEST(TaskPool, EndingRunsWhatIsQueued) {
    std::atomic<int> ran{0};
    {
        TaskPool pool(2);
        for (int i = 0; i < 50; ++i) pool.submit([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
}

}  // namespace
}  // namespace velkaro
