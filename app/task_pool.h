// A small fixed set of worker threads for the run's independent pieces of
// work. Results come back through futures, so an exception thrown by a piece
// reaches whoever takes its result.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace velkaro {

class TaskPool {
  public:
    /// Starts up to `workers` threads. When not a single one can be started,
    /// every piece runs at once on the thread that submits it.
    explicit TaskPool(std::size_t workers);
    /// Runs everything still queued, then ends the threads.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// Queues `f` behind everything queued so far. A piece may wait for the
    /// result of a piece queued before it (by then that one has been taken up
    /// by a worker, so waiting cannot starve the pool), never for a later one.
    template <class F>
    auto submit(F f) -> std::future<std::invoke_result_t<F&>> {
        return enqueue(std::move(f), false);
    }

    /// Queues `f` ahead of everything not yet started: the next step of a
    /// chain already under way. Nothing may wait for it from inside the pool.
    template <class F>
    auto submitFirst(F f) -> std::future<std::invoke_result_t<F&>> {
        return enqueue(std::move(f), true);
    }

    std::size_t workerCount() const { return workers_.size(); }

  private:
    template <class F>
    auto enqueue(F f, bool first) -> std::future<std::invoke_result_t<F&>> {
        using R = std::invoke_result_t<F&>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        std::future<R> result = task->get_future();
        post([task] { (*task)(); }, first);
        return result;
    }

    void post(std::function<void()> job, bool first);
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace velkaro
