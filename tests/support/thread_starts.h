// Worker threads that the system refuses to start, for tests of what the task
// pool and the work on it do then.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "util/task_pool.h"

namespace velkaro::test {

/// While the object lives, the pools start only the first `allowed` threads
/// asked for; every later start throws std::system_error as std::thread does
/// when the system has no more threads to give.
class FailingThreadStarts {
  public:
    explicit FailingThreadStarts(std::size_t allowed) : old_(poolThreadStart()) {
        auto left = std::make_shared<std::atomic<std::size_t>>(allowed);
        poolThreadStart() = [left, refused = refused_](std::function<void()> body) {
            std::size_t n = left->load();
            while (n > 0 && !left->compare_exchange_weak(n, n - 1)) {
            }
            if (n == 0) {
                ++*refused;
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
            }
            return std::thread(std::move(body));
        };
    }
    ~FailingThreadStarts() { poolThreadStart() = old_; }
    FailingThreadStarts(const FailingThreadStarts&) = delete;
    FailingThreadStarts& operator=(const FailingThreadStarts&) = delete;

    /// Starts refused so far.
    std::size_t refused() const { return *refused_; }

  private:
    StartThread old_;
    std::shared_ptr<std::atomic<std::size_t>> refused_ =
        std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace velkaro::test
