// The runner's inside, for util/process*.cpp and their tests only: a child
// as each platform starts and watches it, and the pieces of the run that are
// written once for both (the PATH search, what output is kept, the wording of
// the result). The loop that drives a child lives in process.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/process.h"

namespace velkaro {

using RunClock = std::chrono::steady_clock;

/// `limits` with its time limit cut to this thread's ScopedCommandDeadline.
RunLimits withinThreadDeadline(const RunLimits& limits);

/// What stopped the keeping of a child's output, if anything did.
enum class OutputCut { none, streamLimit, runBudget };

/// Appends `data` to `sink` as far as `limit` bytes in all and the budget
/// allow; says which of the two ran out first when some of it did not fit.
OutputCut keepOutput(OutputBuffer& sink, std::string_view data, size_t limit, OutputBudget& budget);

/// The error text of a run whose output was cut.
std::string outputCutText(OutputCut cut, const RunLimits& limits);

/// The budget a run with these limits draws on.
OutputBudget& budgetOf(const RunLimits& limits);

/// Both output streams of one child as far as they are kept: each up to the
/// run's stream limit, together as far as its budget allows.
class KeptOutput {
  public:
    static constexpr int kStdout = 0;
    static constexpr int kStderr = 1;

    explicit KeptOutput(const RunLimits& limits)
        : limit_(limits.outputLimit), budget_(budgetOf(limits)) {}

    /// Keeps what fits of `data`, read from `stream`. False when some of it
    /// did not fit: that stream is read no further, and cut() says why.
    bool keep(int stream, std::string_view data);
    /// What cut the output first; none while all of it fitted.
    OutputCut cut() const { return cut_; }
    OutputBuffer& stream(int stream) { return streams_[stream]; }

  private:
    size_t limit_;
    OutputBudget& budget_;
    OutputBuffer streams_[2];
    OutputCut cut_ = OutputCut::none;
};

/// How a child ended as far as its platform can tell: its exit code, or the
/// text of why there is none (a POSIX signal, a status that was lost).
struct ChildExit {
    std::optional<uint32_t> code;
    std::string error;
};

/// One started child with its two output pipes, as its platform runs it.
/// The runner's loop (superviseChild) decides when to wait, kill and stop.
class ChildProcess {
  public:
    virtual ~ChildProcess() = default;

    /// Reads into `kept` what output is there; when none is, first waits
    /// until some is, until the child exits (only when `watchExit`) or until
    /// `until`. False when waiting failed; failure() then says why.
    virtual bool wait(RunClock::time_point until, bool watchExit, KeptOutput& kept) = 0;
    /// True once the child's own end has been seen.
    virtual bool exited() = 0;
    /// True while either output pipe is still open.
    virtual bool outputOpen() const = 0;
    /// Ends the child with everything it started and waits a bounded while
    /// for the child to end.
    virtual void killTree() = 0;
    /// How it ended; asked once the loop is over.
    virtual ChildExit exitStatus() = 0;
    /// The runner is done reading: reads in progress end (what they got is
    /// kept) and the child is let go. Unless it was `killed`, what it left
    /// running lives on until this program ends; `outputLeftOpen` says that
    /// something it started still held an output when the drain time ran out.
    virtual void finish(KeptOutput& kept, bool killed, bool outputLeftOpen) = 0;

    /// The first failure to read its output or to wait for it; empty if none.
    const std::string& failure() const { return failure_; }

  protected:
    void fail(std::string text) {
        if (failure_.empty()) failure_ = std::move(text);
    }

  private:
    std::string failure_;
};

/// This platform's test of the file system: is `path` a file it can start.
bool isProgramFile(const std::string& path);

/// Starts `program` (what the search found for `name`) with `args`: standard
/// input the null device, both outputs into pipes of the child's own, in a
/// group or job that killTree ends. Null when it could not; `error` then
/// says why.
std::unique_ptr<ChildProcess> startChild(const std::string& program, const std::string& name,
                                         const std::vector<std::string>& args, std::string& error);

/// Starts `program` for `name` as startDetached describes; the text of a
/// failure, empty when it started.
std::string startDetachedChild(const std::string& program, const std::string& name,
                               const std::vector<std::string>& args);

/// Runs the started `child` to its end within `limits` and fills the rest of
/// `r`: its output is read until the child has exited and both outputs have
/// ended, for at most the drain time after its exit. At the time limit, and
/// when its output is cut, it is killed with everything it started; after a
/// kill at the time limit what it wrote is still read, for at most the drain
/// time too, so nothing it printed before the kill is lost.
void superviseChild(ChildProcess& child, const RunLimits& limits, CommandResult& r);

/// The error text when `name` or an argument cannot be passed to a program at
/// all (a NUL byte); empty when every one can.
std::string unpassableArgumentText(const std::string& name, const std::vector<std::string>& args);

/// The result of a run not yet started: its Command text, ExitCode -1, and
/// the unpassableArgumentText as its Error (then it must not be started).
CommandResult newCommandResult(const std::string& name, const std::vector<std::string>& args);

/// A runner's test of the file system: is `path` a file this system can start.
using IsProgramFile = bool (*)(const std::string& path);

/// The start of every run, after newCommandResult: the PATH search by this
/// platform's rules (PATHEXT too on Windows) with `isProgram` as the file
/// test. Returns the file to start, or empty text when the run must not
/// start; r.Error then says why.
std::string findProgramToRun(const std::string& name, CommandResult& r, IsProgramFile isProgram);

/// Records how a child that exited with `code` ended: a success only with
/// code 0 and all of its output read before the drain time ran out.
void setExitOutcome(CommandResult& r, uint32_t code, bool drainExpired, const RunLimits& limits);

}  // namespace velkaro
