// The runner as both platforms share it: the search, the loop that drives a
// child to its end, and the result. Starting a child and waiting on it are
// each platform's own (process_posix.cpp, process_win32.cpp).
#include "util/process.h"

#include <algorithm>

#include "util/child_process.h"
#include "util/code_page.h"
#include "util/paths.h"
#include "util/program_path.h"
#include "util/sys.h"

namespace velkaro {

namespace {

// One value per thread, so a deadline set on one thread does not shorten commands run on another.
// Empty means that there is no cap.
thread_local std::optional<std::chrono::steady_clock::time_point> tCommandDeadline;

}  // namespace

// Keeps the deadline it replaces so that the destructor can put it back. Nested scopes therefore
// have to end in reverse order, on the thread that made them.
ScopedCommandDeadline::ScopedCommandDeadline(std::chrono::steady_clock::time_point deadline)
    : old_(tCommandDeadline) {
    tCommandDeadline = deadline;
}

ScopedCommandDeadline::~ScopedCommandDeadline() { tCommandDeadline = old_; }

RunLimits withinThreadDeadline(const RunLimits& limits) {
    if (!tCommandDeadline) return limits;
    RunLimits capped = limits;
    // Rounded up, so that 0.4 ms left counts as 1 ms and not as no time at all.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *tCommandDeadline - std::chrono::steady_clock::now());
    // With a 60 s limit, 5 s left gives 5 s and 90 s left gives 60 s. A deadline already past
    // gives 0, and driveChild then kills a child that has not exited at its first look. The clamp
    // needs a limit that is not negative. The timeout text later shows this capped value.
    capped.timeout = std::clamp(left, std::chrono::milliseconds(0), limits.timeout);
    return capped;
}

std::string errString(const std::error_code& err) { return err ? err.message() : std::string(); }

std::string commandText(const std::string& name, const std::vector<std::string>& args) {
    std::string out = name;
    for (const auto& a : args) {
        out += ' ';
        out += a;
    }
    return out;
}

CommandResult commandNotRun(const std::string& name, const std::vector<std::string>& args,
                            const std::string& failure) {
    CommandResult r;
    r.Command = commandText(name, args);
    r.ExitCode = -1;
    r.Error = failure;
    return r;
}

std::string exitStatusText(uint32_t status) {
    if (status < 65536) return "exit status " + std::to_string(status);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Takes the lowest four bits first and puts each digit in front, so 3221225477 becomes
    // c0000005. The value is at least 65536 here, so the text is never empty.
    for (uint32_t v = status; v != 0; v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
    return "exit status 0x" + hex;
}

std::string durationText(std::chrono::milliseconds d) {
    int64_t ms = d.count();
    if (ms < 1000) return std::to_string(ms) + "ms";
    std::string out = std::to_string(ms / 1000);
    if (int64_t frac = ms % 1000; frac != 0) {
        std::string digits = std::to_string(frac);
        // Leading zeros carry the place value: 1050 ms leaves 50, padded to "050" and trimmed to
        // "05", which gives "1.05s". Trimming stops in time because a fraction other than 0 has a
        // digit other than 0.
        digits.insert(0, 3 - digits.size(), '0');
        while (digits.back() == '0') digits.pop_back();
        out += "." + digits;
    }
    return out + "s";
}

std::string timedOutText(std::chrono::milliseconds limit) {
    return "timed out after " + durationText(limit);
}

std::string outputStillOpenText(std::chrono::milliseconds drain) {
    return "output still open " + durationText(drain) + " after the program exited";
}

namespace {

std::string sizeText(size_t bytes) {
    // Uses the largest unit that divides the size exactly, so the text is never rounded: 1572864
    // bytes is "1536 KiB", not "1.5 MiB".
    if (bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string outputExceededText(size_t limit) {
    return "output exceeded " + sizeText(limit) + "; the program was stopped";
}

std::string runOutputExceededText(size_t budget) {
    return "output of all programs exceeded " + sizeText(budget) + "; the program was stopped";
}

// A failed exchange reloads `left`, so the share is worked out again from what other threads left
// over. Asking for 100 with 30 left gets 30. With nothing to take, the loop ends without writing.
size_t OutputBudget::take(size_t want) {
    size_t left = left_.load();
    size_t got;
    do {
        got = std::min(want, left);
    } while (got != 0 && !left_.compare_exchange_weak(left, left - got));
    return got;
}

// The test comes before each subtraction because the count is unsigned and would wrap to a huge
// budget if it went below zero.
bool OutputBudget::takeAll(size_t n) {
    size_t left = left_.load();
    do {
        if (left < n) return false;
    } while (!left_.compare_exchange_weak(left, left - n));
    return true;
}

// Nothing caps the sum at size_, so a caller may return only what it took, and only once.
void OutputBudget::giveBack(size_t n) { left_.fetch_add(n); }

OutputBudget& processOutputBudget() {
    static OutputBudget* budget = new OutputBudget(kRunOutputBudget);
    return *budget;
}

OutputBudget& budgetOf(const RunLimits& limits) {
    return limits.outputBudget ? *limits.outputBudget : processOutputBudget();
}

namespace {

// Blocks double from the first to the largest; a block of that size is
// handed back to the system as soon as it is freed.
constexpr size_t kFirstBlock = 16 * 1024;
constexpr size_t kLargestBlock = 1024 * 1024;

}  // namespace

void OutputBuffer::append(std::string_view data) {
    while (!data.empty()) {
        // Compares with the real capacity, as a string may reserve more than it was asked for.
        // Filling a block exactly that far never reallocates it.
        if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
            // Blocks grow from 16 KiB by doubling and reach 1 MiB at the seventh, so short outputs
            // stay small and long ones need few blocks.
            size_t next = blocks_.empty() ? kFirstBlock : blocks_.back().capacity() * 2;
            blocks_.emplace_back().reserve(std::min(next, kLargestBlock));
        }
        std::string& block = blocks_.back();
        const size_t n = std::min(data.size(), block.capacity() - block.size());
        block.append(data.substr(0, n));
        data.remove_prefix(n);
        size_ += n;
    }
}

std::string OutputBuffer::take() {
    std::string text;
    // A single block is handed over without copying. With several, the full size is reserved once
    // and each block is freed after it is copied, so the blocks shrink as the text fills.
    if (blocks_.size() == 1) {
        text = std::move(blocks_.front());
    } else if (!blocks_.empty()) {
        text.reserve(size_);
        for (std::string& block : blocks_) {
            text += block;
            // Assigning an empty string would keep the block's memory.
            std::string().swap(block);
        }
    }
    blocks_.clear();
    size_ = 0;
    return text;
}

void OutputBuffer::forEachBlock(const std::function<void(std::string_view)>& use) const {
    for (const std::string& block : blocks_) use(block);
}

void OutputBuffer::consumeBlocks(const std::function<void(std::string_view)>& use) {
    for (std::string& block : blocks_) {
        // The view is valid only during this call, since the block's memory is released right
        // after it.
        use(block);
        std::string().swap(block);
    }
    blocks_.clear();
    size_ = 0;
}

// Stores as much as both the stream's limit and the shared budget allow. With a limit of 100 and
// 90 stored, 30 new bytes leave room for 10: a budget of 4 keeps 4 and reports runBudget, an ample
// one keeps 10 and reports streamLimit. Exactly 10 new bytes fit and are no cut.
OutputCut keepOutput(OutputBuffer& sink, std::string_view data, size_t limit,
                     OutputBudget& budget) {
    // The comparison keeps the unsigned subtraction from wrapping.
    const size_t room = sink.size() < limit ? limit - sink.size() : 0;
    const size_t fits = std::min(data.size(), room);
    const size_t got = budget.take(fits);
    sink.append(data.substr(0, got));
    if (got < fits) return OutputCut::runBudget;
    if (fits < data.size()) return OutputCut::streamLimit;
    return OutputCut::none;
}

// False tells the reader that part of the data was dropped. The first cut on either stream is the
// one remembered, and driveChild looks at it in its next round to stop the child.
bool KeptOutput::keep(int stream, std::string_view data) {
    const OutputCut cut = keepOutput(streams_[stream], data, limit_, budget_);
    if (cut == OutputCut::none) return true;
    if (cut_ == OutputCut::none) cut_ = cut;
    return false;
}

std::string outputCutText(OutputCut cut, const RunLimits& limits) {
    if (cut == OutputCut::runBudget) return runOutputExceededText(budgetOf(limits).size());
    return outputExceededText(limits.outputLimit);
}

// Arguments can travel as C strings, which end at the first NUL, so a longer text would reach the
// program cut short. An empty result means that all of them can be passed.
std::string unpassableArgumentText(const std::string& name, const std::vector<std::string>& args) {
    if (name.find('\0') != std::string::npos)
        return execErrorText(name, "program name contains a NUL byte");
    for (const auto& a : args)
        if (a.find('\0') != std::string::npos)
            return execErrorText(name, "argument contains a NUL byte: " + quoteName(a));
    return {};
}

// An error already in the result, such as a NUL in an argument, skips the search. Callers need to
// test only for an empty path, because the reason is then in r.Error.
std::string findProgramToRun(const std::string& name, CommandResult& r, IsProgramFile isProgram) {
    if (!r.Error.empty()) return {};
    const bool windows = nativePathStyle() == PathStyle::windows;
    ProgramSearchEnv env;
    env.path = sys::getEnv("PATH").value_or("");
    if (windows) env.pathext = sys::getEnv("PATHEXT").value_or("");
    env.isProgram = isProgram;
    ProgramLookup found = windows ? findProgramWindows(name, env) : findProgramPosix(name, env);
    if (!found.error.empty()) {
        r.Error = found.error;
        return {};
    }
    return found.path;
}

CommandResult newCommandResult(const std::string& name, const std::vector<std::string>& args) {
    CommandResult r;
    r.Command = commandText(name, args);
    // Stays -1 unless setExitOutcome stores a real code, so a command that timed out, was cut or
    // never started keeps it.
    r.ExitCode = -1;
    r.Error = unpassableArgumentText(name, args);
    return r;
}

// An expired drain outranks the code: a child that exits with 0 but leaves an output open gets
// ExitCode 0, an error and no Success.
void setExitOutcome(CommandResult& r, uint32_t code, bool drainExpired, const RunLimits& limits) {
    r.ExitCode = code;
    if (drainExpired)
        r.Error = outputStillOpenText(limits.drainAfterExit);
    else if (code != 0)
        r.Error = exitStatusText(code);
    else
        r.Success = true;
}

namespace {

// How the loop left a child.
struct ChildEnd {
    OutputCut cut = OutputCut::none;  // its output was cut; it was killed for it
    bool timedOut = false;            // killed at the time limit
    bool killed = false;              // ended by force, with everything it started
    bool drainExpired = false;        // an output still open at the end of the drain
};

// Each round checks for a cut, an exit, the time limit and the end of the drain, in that order,
// and only then waits, which also reads output into `kept`. With a 60 s limit and a 2 s drain, a
// child killed at 60 s has its outputs read until about 62 s.
ChildEnd driveChild(ChildProcess& child, KeptOutput& kept, const RunLimits& limits) {
    const auto deadline = RunClock::now() + limits.timeout;
    // When the child was seen to exit, or was killed at the time limit: the
    // drain time counts from there.
    std::optional<RunClock::time_point> endedAt;
    ChildEnd end;
    for (;;) {
        if (kept.cut() != OutputCut::none) {
            // Writing without end: stop it and everything it started; what
            // was kept is all the result holds.
            end.cut = kept.cut();
            child.killTree();
            end.killed = true;
            return end;
        }
        // Set once, so later rounds cannot extend the drain. Asking before the time limit is
        // tested lets a child that finished right at the deadline count as exited.
        if (!endedAt && child.exited()) endedAt = RunClock::now();
        if (endedAt && !child.outputOpen()) return end;

        const auto now = RunClock::now();
        if (!endedAt && now >= deadline) {
            // What it wrote before the kill may still be in the pipes; the
            // drain below reads it.
            child.killTree();
            end.killed = end.timedOut = true;
            endedAt = RunClock::now();
            // Starts the round again, because the outputs may already be closed and a cut has to
            // be seen before any more waiting.
            continue;
        }
        const auto until = endedAt ? *endedAt + limits.drainAfterExit : deadline;
        if (endedAt && now >= until) {
            end.drainExpired = true;
            return end;
        }
        // The exit is watched only until it has been seen. On POSIX an exit descriptor stays
        // readable afterwards and would make each poll return at once, turning the drain into a
        // busy loop.
        if (!child.wait(until, !endedAt, kept)) {
            // It cannot be waited on any more: end it rather than hang.
            child.killTree();
            end.killed = true;
            return end;
        }
    }
}

}  // namespace

// Runs a started child to its end and fills in the result. Output is stored whatever the outcome,
// so a command that timed out still shows what it wrote.
void superviseChild(ChildProcess& child, const RunLimits& limits, CommandResult& r) {
    KeptOutput kept(limits);
    const ChildEnd end = driveChild(child, kept, limits);
    const ChildExit status = child.exitStatus();
    child.finish(kept, end.killed, end.drainExpired);

    // The first cause wins. A child killed for its output or its time has also ended by a signal
    // on POSIX, and testing the status first would report only "signal: killed".
    if (end.cut != OutputCut::none)
        r.Error = outputCutText(end.cut, limits);
    else if (end.timedOut)
        r.Error = timedOutText(limits.timeout);
    else if (!child.failure().empty())
        r.Error = child.failure();
    else if (!status.code)
        r.Error = status.error;
    else
        setExitOutcome(r, *status.code, end.drainExpired, limits);
    // Windows tools write in the console's code page; the report takes UTF-8.
    r.Stdout = toolOutputText(kept.stream(KeptOutput::kStdout), budgetOf(limits));
    r.Stderr = toolOutputText(kept.stream(KeptOutput::kStderr), budgetOf(limits));
}

CommandResult runCommand(const std::string& name, const std::vector<std::string>& args,
                         const RunLimits& asked) {
    const RunLimits limits = withinThreadDeadline(asked);
    CommandResult r = newCommandResult(name, args);
    const std::string program = findProgramToRun(name, r, isProgramFile);
    if (program.empty()) return r;
    // The found path is what gets executed, while `name` is passed along as the caller wrote it
    // and becomes argv[0] on POSIX.
    std::unique_ptr<ChildProcess> child = startChild(program, name, args, r.Error);
    if (!child) return r;
    superviseChild(*child, limits, r);
    return r;
}

// The result object serves only to carry an error through the same checks and search that
// runCommand uses; no output or exit code is collected.
std::string startDetached(const std::string& name, const std::vector<std::string>& args) {
    CommandResult r = newCommandResult(name, args);
    const std::string program = findProgramToRun(name, r, isProgramFile);
    if (program.empty()) return r.Error;
    return startDetachedChild(program, name, args);
}

}  // namespace velkaro
