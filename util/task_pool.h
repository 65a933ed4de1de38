// A small fixed set of worker threads for the run's independent pieces of
// work. A piece's result comes back as a Pending, which only the run's own
// thread takes, each wait with a deadline. A piece never waits for another:
// what needs other pieces' results is queued once they have ended
// (submitAfter), or queued by the piece that produced them (a TaskQueue kept
// by that piece). So no worker is ever held by a waiting piece, and a piece
// that never returns holds only its own worker.
//
// A thread the system cannot start only means fewer workers; with none, the
// pieces run on the thread that queues them.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace velkaro {

/// Starts a thread running `body`, or throws (std::system_error, as
/// std::thread does) when the system cannot start one.
using StartThread = std::function<std::thread(std::function<void()> body)>;

/// How every pool starts its workers. Tests replace it to make starts fail,
/// only while no pool is being made.
StartThread& poolThreadStart();

namespace pool_detail {

/// Whether the calling thread is running a piece of work.
bool insidePiece();

/// Runs what was registered once a piece has ended, with a result or a failure.
class Completion {
  public:
    /// Runs `f` when the piece ends, or at once when it already has.
    void onEnd(std::function<void()> f);
    void end();

  private:
    std::mutex mutex_;
    bool ended_ = false;
    std::vector<std::function<void()>> waiting_;
};

struct State;

/// Queues `job` (at the front when `first`); drops it once the pool has ended.
void post(const std::shared_ptr<State>& state, std::function<void()> job, bool first);

}  // namespace pool_detail

/// That a piece has ended: what submitAfter queues a piece after.
class Ended {
  public:
    explicit Ended(std::shared_ptr<pool_detail::Completion> c) : completion_(std::move(c)) {}

  private:
    friend class TaskQueue;
    std::shared_ptr<pool_detail::Completion> completion_;
};

/// The result of a piece of work, to come.
template <class T>
class Pending {
  public:
    Pending(std::future<T> result, std::shared_ptr<pool_detail::Completion> completion)
        : result_(std::move(result)), completion_(std::move(completion)) {}
    Pending(Pending&&) = default;
    Pending& operator=(Pending&&) = default;

    /// Waits until the piece has ended or `deadline` has passed; true when it
    /// has ended. Refused inside a piece: a piece that waited could hold every
    /// worker while what it waits for stays queued.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) {
        if (pool_detail::insidePiece())
            throw std::logic_error("a piece of work waited for another piece");
        return result_.wait_until(deadline) == std::future_status::ready;
    }

    /// The piece's result, or its exception rethrown; once waitUntil said it
    /// has ended.
    T get() { return result_.get(); }

    Ended ended() const { return Ended(completion_); }

  private:
    std::future<T> result_;
    std::shared_ptr<pool_detail::Completion> completion_;
};

/// Where pieces are queued. Copies share the one queue; a piece may keep one
/// to queue the next steps of its own chain.
class TaskQueue {
  public:
    /// Queues `f` behind everything queued so far.
    template <class F>
    auto submit(F f) const -> Pending<std::invoke_result_t<F&>> {
        auto [pending, job] = prepare(std::move(f));
        pool_detail::post(state_, std::move(job), false);
        return std::move(pending);
    }

    /// Queues `f` ahead of everything not yet started: the next step of a
    /// chain already under way.
    template <class F>
    auto submitFirst(F f) const -> Pending<std::invoke_result_t<F&>> {
        auto [pending, job] = prepare(std::move(f));
        pool_detail::post(state_, std::move(job), true);
        return std::move(pending);
    }

    /// Queues `f` ahead of everything not yet started once every one of
    /// `inputs` has ended; nothing waits meanwhile. When an input never ends,
    /// neither does this piece.
    template <class F>
    auto submitAfter(const std::vector<Ended>& inputs, F f) const
        -> Pending<std::invoke_result_t<F&>> {
        auto [pending, job] = prepare(std::move(f));
        queueAfter(inputs, std::move(job));
        return std::move(pending);
    }

  private:
    friend class TaskPool;
    explicit TaskQueue(std::shared_ptr<pool_detail::State> state) : state_(std::move(state)) {}

    template <class F>
    static auto prepare(F f)
        -> std::pair<Pending<std::invoke_result_t<F&>>, std::function<void()>> {
        using R = std::invoke_result_t<F&>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        auto completion = std::make_shared<pool_detail::Completion>();
        Pending<R> pending(task->get_future(), completion);
        // A packaged task keeps its piece's exception for the one who takes the result.
        std::function<void()> job = [task, completion] {
            (*task)();
            completion->end();
        };
        return {std::move(pending), std::move(job)};
    }

    void queueAfter(const std::vector<Ended>& inputs, std::function<void()> job) const;

    std::shared_ptr<pool_detail::State> state_;
};

class TaskPool {
  public:
    /// Starts up to `workers` threads. When not a single one can be started,
    /// every piece runs at once on the thread that queues it, as long as
    /// `deadline` has not passed, with every program it runs ended by then
    /// (ScopedCommandDeadline); a piece queued later never runs, and its
    /// result never comes.
    explicit TaskPool(std::size_t workers, std::chrono::steady_clock::time_point deadline =
                                               std::chrono::steady_clock::time_point::max());
    /// finish() without waiting for pieces still running.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    TaskQueue queue() const { return TaskQueue(state_); }

    template <class F>
    auto submit(F f) {
        return queue().submit(std::move(f));
    }
    template <class F>
    auto submitFirst(F f) {
        return queue().submitFirst(std::move(f));
    }
    template <class F>
    auto submitAfter(const std::vector<Ended>& inputs, F f) {
        return queue().submitAfter(inputs, std::move(f));
    }

    /// Ends the pool: pieces not yet started are dropped (their results
    /// never come), and pieces still running are waited for until `deadline`.
    /// Returns true when none was left running; otherwise the threads of
    /// those still running are left to end on their own, and nothing here
    /// waits for them. Later calls do nothing and return the same.
    bool finish(std::chrono::steady_clock::time_point deadline);

    std::size_t workerCount() const { return workers_.size(); }

  private:
    std::shared_ptr<pool_detail::State> state_;
    std::vector<std::thread> workers_;
    bool finished_ = false;
    bool allEnded_ = true;
};

/// The results of `f(0)` .. `f(count - 1)`, in that order whatever the
/// threads' timing. The calls run on up to `threads` workers of a pool of
/// their own (0: one per core), each worker taking the next index as it
/// becomes free; `tick(done)` is called on the calling thread every
/// `tickEvery` while they run. When no worker can start, every call runs on
/// the calling thread. A call that throws does not stop the others: once all
/// have ended, the exception of the lowest such index is rethrown.
template <class F>
auto parallelMap(std::size_t count, unsigned threads, F f,
                 const std::function<void(std::size_t done)>& tick = {},
                 std::chrono::milliseconds tickEvery = std::chrono::milliseconds(100))
    -> std::vector<std::invoke_result_t<F&, std::size_t>> {
    using R = std::invoke_result_t<F&, std::size_t>;
    std::vector<std::optional<R>> results(count);
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    auto drain = [&] {
        for (std::size_t i; (i = next++) < count;) {
            try {
                results[i].emplace(f(i));
            } catch (...) {
                failures[i] = std::current_exception();
            }
            ++done;
        }
    };
    if (count > 0) {
        if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
        TaskPool pool(std::min<std::size_t>(threads, count));
        std::vector<Pending<void>> draining;
        for (std::size_t w = 0; w < std::max<std::size_t>(pool.workerCount(), 1); ++w)
            draining.push_back(pool.submit(drain));
        for (Pending<void>& d : draining) {
            while (!d.waitUntil(std::chrono::steady_clock::now() + tickEvery))
                if (tick) tick(done);
            d.get();
        }
        // Every call has ended: the workers are only on their way back.
        pool.finish(std::chrono::steady_clock::now() + std::chrono::minutes(1));
    }
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    std::vector<R> out;
    out.reserve(count);
    for (std::optional<R>& r : results) out.push_back(std::move(*r));
    return out;
}

}  // namespace velkaro
