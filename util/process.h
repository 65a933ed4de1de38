// Runs external programs: found on PATH, started directly (never through a
// shell), both output streams captured up to a limit, bounded in time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/command_result.h"

namespace velkaro {

/// How long one child may run before it is killed with everything it started.
inline constexpr std::chrono::seconds kCommandTimeout{60};
/// How long output is still read after the child itself has exited.
inline constexpr std::chrono::seconds kOutputDrainAfterExit{2};

/// How much of each output stream is kept; a child that writes more is stopped.
inline constexpr size_t kOutputLimit = size_t{64} << 20;

/// How much output all children of one diagnostics run keep together; a child
/// that writes past it is stopped like one past its own stream's limit.
inline constexpr size_t kRunOutputBudget = size_t{256} << 20;

/// Output bytes shared by several runs of runCommand at once. What a child
/// keeps is taken from it for good: the results may live as long as the run.
/// Only a copy that the runner makes and frees again (decoding) gives back.
class OutputBudget {
  public:
    explicit OutputBudget(size_t bytes) : size_(bytes), left_(bytes) {}
    OutputBudget(const OutputBudget&) = delete;
    OutputBudget& operator=(const OutputBudget&) = delete;

    /// Takes up to `want` bytes; returns how many it got.
    size_t take(size_t want);
    /// Takes all `n` bytes, or none; true when it got them.
    bool takeAll(size_t n);
    /// Returns bytes taken before and no longer held.
    void giveBack(size_t n);

    size_t size() const { return size_; }
    size_t left() const { return left_.load(); }

  private:
    const size_t size_;
    std::atomic<size_t> left_;
};

/// The budget of the runs whose limits name none: kRunOutputBudget for this
/// process, which makes one diagnostics run. Never destroyed, so that a child
/// still running while the process ends cannot outlive it.
OutputBudget& processOutputBudget();

struct RunLimits {
    std::chrono::milliseconds timeout = kCommandTimeout;
    std::chrono::milliseconds drainAfterExit = kOutputDrainAfterExit;
    size_t outputLimit = kOutputLimit;
    /// Shared with the other children of the run; none: processOutputBudget().
    OutputBudget* outputBudget = nullptr;
};

/// While it lives, every runCommand on this thread ends its child by
/// `deadline` at the latest (its time limit is cut to what is left). For the
/// pieces of a run that has no worker thread, which run one after another on
/// the run's own thread.
class ScopedCommandDeadline {
  public:
    explicit ScopedCommandDeadline(std::chrono::steady_clock::time_point deadline);
    ~ScopedCommandDeadline();
    ScopedCommandDeadline(const ScopedCommandDeadline&) = delete;
    ScopedCommandDeadline& operator=(const ScopedCommandDeadline&) = delete;

  private:
    std::optional<std::chrono::steady_clock::time_point> old_;
};

/// Runs `name` with `args` (each reaches the program as exactly one argument)
/// and captures everything into a CommandResult. Never throws.
CommandResult runCommand(const std::string& name, const std::vector<std::string>& args,
                         const RunLimits& limits = {});

/// Empty text when there is no error, else the error's description.
std::string errString(const std::error_code& err);

/// The Command field: the name, then each argument after one space, unquoted.
std::string commandText(const std::string& name, const std::vector<std::string>& args);

/// The record of `name args` when it never ran or its result was lost:
/// exit code -1 and `failure` as the error.
CommandResult commandNotRun(const std::string& name, const std::vector<std::string>& args,
                            const std::string& failure);

/// "exit status N": decimal below 65536, else "0x" and lower-case hex.
std::string exitStatusText(uint32_t status);

/// A duration as the runner's texts show it: "60s", "1.5s", "250ms".
std::string durationText(std::chrono::milliseconds d);

/// "timed out after 60s".
std::string timedOutText(std::chrono::milliseconds limit);

/// "output still open 2s after the program exited".
std::string outputStillOpenText(std::chrono::milliseconds drain);

/// "output exceeded 64 MiB; the program was stopped".
std::string outputExceededText(size_t limit);

/// "output of all programs exceeded 256 MiB; the program was stopped".
std::string runOutputExceededText(size_t budget);

/// One stream's output while it is read, in blocks that never move: growing
/// it never copies what came before, so it never holds its text twice.
class OutputBuffer {
  public:
    size_t size() const { return size_; }
    void append(std::string_view data);
    /// The whole output as one text; the blocks are freed while it is made.
    std::string take();
    /// Calls `use` with each block in order.
    void forEachBlock(const std::function<void(std::string_view)>& use) const;
    /// Calls `use` with each block in order and frees it once used; the
    /// buffer is empty afterwards.
    void consumeBlocks(const std::function<void(std::string_view)>& use);

  private:
    std::vector<std::string> blocks_;  // each reserved once, filled to capacity
    size_t size_ = 0;
};

/// Starts `name` (found as runCommand finds it) with `args` and lets it go:
/// it is not waited for, gets no handle of this program's, starts in the
/// children's folder (System32 on Windows) and is never ended by this
/// program. Returns the text of a failure to start it, empty when it started.
std::string startDetached(const std::string& name, const std::vector<std::string>& args);

/// Kills every child a run started that is still running, with everything
/// it started. For a process about to end without running its exit handlers
/// (`_Exit`); a normal exit does the same by itself. On Windows the job
/// objects do it when the process ends, so this does nothing there.
void killRunningChildren();

}  // namespace velkaro
