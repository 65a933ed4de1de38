#include "util/task_pool.h"

#include <atomic>
#include <condition_variable>
#include <deque>

#include "util/process.h"

namespace velkaro {

StartThread& poolThreadStart() {
    static StartThread start = [](std::function<void()> body) {
        return std::thread(std::move(body));
    };
    return start;
}

namespace pool_detail {

namespace {

thread_local bool tInsidePiece = false;

/// Runs `job` as a piece on the calling thread.
void runHere(std::function<void()>& job) {
    const bool outer = tInsidePiece;
    tInsidePiece = true;
    job();
    tInsidePiece = outer;
}

}  // namespace

// Shared by the pool, its queues and its workers, so that a worker left
// running after the pool has ended still has what it touches.
struct State {
    std::mutex mutex;
    std::condition_variable wake;     // work queued, or the pool ends
    std::condition_variable settled;  // a piece has ended
    std::deque<std::function<void()>> queue;
    std::size_t running = 0;
    bool ended = false;
    bool runInline = false;                                // no worker could be started
    std::chrono::steady_clock::time_point inlineDeadline;  // then nothing starts after it
};

bool insidePiece() { return tInsidePiece; }

void Completion::onEnd(std::function<void()> f) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ended_) {
            waiting_.push_back(std::move(f));
            return;
        }
    }
    f();
}

void Completion::end() {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        waiting.swap(waiting_);
    }
    for (auto& f : waiting) f();
}

void post(const std::shared_ptr<State>& state, std::function<void()> job, bool first) {
    bool runHereNow = false;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Once the pool has ended, `job` is dropped on return, outside the lock.
        if (state->ended) return;
        if (state->runInline && std::chrono::steady_clock::now() < state->inlineDeadline) {
            runHereNow = true;
        } else if (first) {
            state->queue.push_front(std::move(job));
        } else {
            state->queue.push_back(std::move(job));
        }
    }
    if (runHereNow) {
        // Past the deadline a piece stays queued, never run: its result is
        // then "not finished", like a worker's that is still running.
        ScopedCommandDeadline bounded(state->inlineDeadline);
        runHere(job);
        return;
    }
    state->wake.notify_one();
}

namespace {

void work(std::shared_ptr<State> state) {
    tInsidePiece = true;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&] { return state->ended || !state->queue.empty(); });
            if (state->ended) return;
            job = std::move(state->queue.front());
            state->queue.pop_front();
            ++state->running;
        }
        job();
        // What the piece held goes before it counts as ended.
        job = nullptr;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            --state->running;
        }
        state->settled.notify_all();
    }
}

}  // namespace

}  // namespace pool_detail

void TaskQueue::queueAfter(const std::vector<Ended>& inputs, std::function<void()> job) const {
    if (inputs.empty()) {
        pool_detail::post(state_, std::move(job), true);
        return;
    }
    // The last input to end queues the piece.
    auto left = std::make_shared<std::atomic<std::size_t>>(inputs.size());
    auto shared = std::make_shared<std::function<void()>>(std::move(job));
    for (const Ended& input : inputs) {
        input.completion_->onEnd([state = state_, left, shared] {
            if (left->fetch_sub(1) == 1) pool_detail::post(state, std::move(*shared), true);
        });
    }
}

TaskPool::TaskPool(std::size_t workers, std::chrono::steady_clock::time_point deadline)
    : state_(std::make_shared<pool_detail::State>()) {
    state_->inlineDeadline = deadline;
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        try {
            workers_.push_back(poolThreadStart()([state = state_] { pool_detail::work(state); }));
        } catch (const std::exception&) {
            // Fewer threads only make the work take longer.
            break;
        }
    }
    state_->runInline = workers_.empty();
}

TaskPool::~TaskPool() { finish(std::chrono::steady_clock::now()); }

bool TaskPool::finish(std::chrono::steady_clock::time_point deadline) {
    if (finished_) return allEnded_;
    finished_ = true;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->ended = true;
        dropped.swap(state_->queue);
    }
    state_->wake.notify_all();
    dropped.clear();
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        allEnded_ =
            state_->settled.wait_until(lock, deadline, [&] { return state_->running == 0; });
    }
    for (auto& t : workers_) {
        if (allEnded_)
            t.join();
        else
            t.detach();
    }
    return allEnded_;
}

}  // namespace velkaro
