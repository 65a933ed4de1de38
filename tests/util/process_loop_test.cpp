// The runner's loop against a scripted child: output, exit and end of the
// pipes at set times, so that what the loop does after an exit, a kill or a
// cut does not hang on how fast a real child starts.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/child_process.h"
#include "util/process.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr milliseconds kNever{1'000'000};

// Times count from the start, or from the kill for what `afterKill` marks:
// there the child's tree is gone and only what is left in the pipes (or what
// something outside the tree writes) comes.
struct Piece {
    int stream;
    std::string text;
    milliseconds at;
    bool afterKill = false;
};

struct Script {
    std::vector<Piece> pieces;
    milliseconds exitAt = kNever;   // the child's own exit
    milliseconds closeAt = kNever;  // both pipes end
    // After a kill the pipes end this long after it (kNever: held by
    // something that outlived the kill).
    milliseconds closeAfterKill = 0ms;
    milliseconds failAt = kNever;  // waiting fails
    ChildExit exit = {0u, {}};
};

class ScriptedChild final : public ChildProcess {
  public:
    explicit ScriptedChild(Script script) : s_(std::move(script)), start_(RunClock::now()) {}

    bool wait(RunClock::time_point until, bool watchExit, KeptOutput& kept) override {
        RunClock::time_point next = until;
        for (size_t i = delivered_; i < s_.pieces.size(); ++i)
            next = std::min(next, due(s_.pieces[i]));
        if (watchExit) next = std::min(next, start_ + s_.exitAt);
        next = std::min({next, closeTime(), start_ + s_.failAt});
        std::this_thread::sleep_for(next - RunClock::now());
        const auto now = RunClock::now();
        if (now >= start_ + s_.failAt) {
            fail("wait: scripted failure");
            return false;
        }
        while (delivered_ < s_.pieces.size() && due(s_.pieces[delivered_]) <= now) {
            const Piece& p = s_.pieces[delivered_++];
            if (cut_[p.stream] || !outputOpen()) continue;
            if (!kept.keep(p.stream, p.text)) cut_[p.stream] = true;
        }
        return true;
    }
    bool exited() override { return killedAt_ || RunClock::now() >= start_ + s_.exitAt; }
    bool outputOpen() const override {
        return (!cut_[0] || !cut_[1]) && RunClock::now() < closeTime();
    }
    void killTree() override {
        if (!killedAt_) killedAt_ = RunClock::now();
        ++kills;
    }
    ChildExit exitStatus() override { return s_.exit; }
    void finish(KeptOutput&, bool killed, bool outputLeftOpen) override {
        finished = {killed, outputLeftOpen};
    }

    int kills = 0;
    std::optional<std::pair<bool, bool>> finished;  // killed, output left open

  private:
    RunClock::time_point due(const Piece& p) const {
        if (!p.afterKill) return start_ + p.at;
        return killedAt_ ? *killedAt_ + p.at : RunClock::time_point::max();
    }
    RunClock::time_point closeTime() const {
        RunClock::time_point t = start_ + s_.closeAt;
        if (killedAt_ && s_.closeAfterKill != kNever)
            t = std::min(t, *killedAt_ + s_.closeAfterKill);
        return t;
    }

    Script s_;
    RunClock::time_point start_;
    std::optional<RunClock::time_point> killedAt_;
    size_t delivered_ = 0;
    bool cut_[2] = {false, false};
};

TEST(RunCommand, LoopAgainstScriptedChildren) {
    RunLimits limits;
    limits.timeout = 200ms;
    limits.drainAfterExit = 300ms;
    limits.outputLimit = 12;
    const std::string timedOut = "timed out after 200ms";
    const std::string stillOpen = "output still open 300ms after the program exited";
    const std::string exceeded = "output exceeded 12 bytes; the program was stopped";
    const int out = KeptOutput::kStdout, err = KeptOutput::kStderr;

    struct Case {
        std::string label;
        Script script;
        std::string error;
        int64_t exitCode;
        std::string out, err;
        bool killed, leftOpen;
    };
    const Case cases[] = {
        {"exits, pipes end",
         {{{out, "a", 10ms}, {err, "e", 20ms}}, 50ms, 60ms},
         "",
         0,
         "a",
         "e",
         false,
         false},
        {"output after the exit, within the drain time",
         {{{out, "a", 10ms}, {out, "b", 150ms}}, 50ms, 200ms},
         "",
         0,
         "ab",
         "",
         false,
         false},
        {"exit status kept",
         {{{out, "x", 10ms}}, 20ms, 20ms, 0ms, kNever, {3u, {}}},
         "exit status 3",
         3,
         "x",
         "",
         false,
         false},
        {"ended without a status",
         {{{out, "partial", 10ms}}, 20ms, 20ms, 0ms, kNever, {std::nullopt, "signal: terminated"}},
         "signal: terminated",
         -1,
         "partial",
         "",
         false,
         false},
        {"pipes held after the exit: the drain time ends it, the child is left alone",
         {{{out, "before", 10ms}, {out, "too late", 500ms}}, 30ms, kNever, 0ms, kNever, {3u, {}}},
         stillOpen,
         3,
         "before",
         "",
         false,
         true},
        // What the child wrote before the kill, still in the pipes, is read.
        {"killed at the time limit, the rest drained",
         {{{out, "first\n", 10ms}, {out, "more", 20ms, true}, {err, "!", 40ms, true}},
          kNever,
          kNever,
          60ms},
         timedOut,
         -1,
         "first\nmore",
         "!",
         true,
         false},
        // Something outside the tree holds the pipes: the drain time bounds
        // the wait, and what came in it is kept.
        {"killed, pipes held past the drain time",
         {{{out, "first\n", 10ms}, {out, "late", 100ms, true}, {out, "too late", 500ms, true}},
          kNever,
          kNever,
          kNever},
         timedOut,
         -1,
         "first\nlate",
         "",
         true,
         true},
        {"cut at the stream limit: killed, nothing more read",
         {{{err, "e", 5ms}, {out, "0123456789abcdef", 10ms}, {err, "more", 20ms}},
          kNever,
          kNever,
          100ms},
         exceeded,
         -1,
         "0123456789ab",
         "e",
         true,
         false},
        {"cut while draining after the kill: the cut names the failure",
         {{{out, "first\n", 10ms}, {out, "0123456789", 20ms, true}}, kNever, kNever, 100ms},
         exceeded,
         -1,
         "first\n012345",
         "",
         true,
         false},
        {"waiting fails: killed, the failure is the error",
         {{{out, "a", 10ms}}, kNever, kNever, 0ms, 30ms},
         "wait: scripted failure",
         -1,
         "a",
         "",
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        OutputBudget budget(1 << 20);
        RunLimits caseLimits = limits;
        caseLimits.outputBudget = &budget;
        ScriptedChild child(c.script);
        CommandResult r = commandNotRun("tool", {}, "");
        const auto start = RunClock::now();
        superviseChild(child, caseLimits, r);
        const auto took = RunClock::now() - start;
        EXPECT_EQ(r.Error, c.error);
        EXPECT_EQ(r.Success, c.error.empty());
        EXPECT_EQ(r.ExitCode, c.exitCode);
        EXPECT_EQ(r.Stdout, c.out);
        EXPECT_EQ(r.Stderr, c.err);
        EXPECT_EQ(child.kills > 0, c.killed);
        ASSERT_TRUE(child.finished.has_value());
        EXPECT_EQ(child.finished->first, c.killed);
        EXPECT_EQ(child.finished->second, c.leftOpen);
        // Never longer than the time limit and one drain time.
        EXPECT_LT(took, 200ms + 300ms + 300ms);
    }
}

}  // namespace
}  // namespace velkaro
