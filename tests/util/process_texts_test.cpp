/*
 * Checks the wording and the limits behind a command run, mostly with tables of input and expected
 * text and without starting a program. The text cases pin exact strings for exit codes, durations,
 * size limits and command lines. The output cases follow bytes through keepOutput, which moves
 * them into an OutputBuffer while drawing on an OutputBudget that several streams can share. The
 * result cases start from newCommandResult, which describes a run that has not happened, and let
 * setExitOutcome turn it into a success or an error.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "util/child_process.h"
#include "util/process.h"

namespace velkaro {
namespace {

// Codes up to 65535 are printed in decimal and larger ones in hex, so 3221225786 comes out as
// 0xc000013a, the form in which Windows status codes are usually written.
TEST(ExitStatusText, Table) {
    const std::pair<uint32_t, std::string> cases[] = {
        {0, "exit status 0"},
        {1, "exit status 1"},
        {65535, "exit status 65535"},
        {65536, "exit status 0x10000"},
        {3221225786u, "exit status 0xc000013a"},
        {0xFFFFFFFFu, "exit status 0xffffffff"},
    };
    for (const auto& [status, want] : cases) EXPECT_EQ(exitStatusText(status), want);
}

// Whole seconds and fractions share one form with trailing zeros dropped: 1050 ms gives 1.05s, not
// 1.050s. Below 1000 ms the unit changes to ms, and zero is 0ms.
TEST(DurationText, Table) {
    using std::chrono::milliseconds;
    const std::pair<int64_t, std::string> cases[] = {
        {60000, "60s"},   {2000, "2s"},   {1500, "1.5s"}, {1050, "1.05s"},
        {1001, "1.001s"}, {500, "500ms"}, {0, "0ms"},
    };
    for (const auto& [ms, want] : cases) EXPECT_EQ(durationText(milliseconds(ms)), want);
    // These two also pin the constants: changing the default timeout or drain time fails here.
    EXPECT_EQ(timedOutText(kCommandTimeout), "timed out after 60s");
    EXPECT_EQ(outputStillOpenText(kOutputDrainAfterExit),
              "output still open 2s after the program exited");
}

// The largest binary unit that fits is used: 256 << 10 is 262144 bytes, hence 256 KiB, while 1000
// stays in bytes.
TEST(OutputExceededText, Table) {
    const std::pair<size_t, std::string> cases[] = {
        {kOutputLimit, "output exceeded 64 MiB; the program was stopped"},
        {size_t{1} << 20, "output exceeded 1 MiB; the program was stopped"},
        {256 << 10, "output exceeded 256 KiB; the program was stopped"},
        {1000, "output exceeded 1000 bytes; the program was stopped"},
    };
    for (const auto& [limit, want] : cases) EXPECT_EQ(outputExceededText(limit), want);
}

TEST(RunOutputExceededText, Table) {
    EXPECT_EQ(runOutputExceededText(kRunOutputBudget),
              "output of all programs exceeded 256 MiB; the program was stopped");
    EXPECT_EQ(runOutputExceededText(3 << 20),
              "output of all programs exceeded 3 MiB; the program was stopped");
}

// What a stream keeps is bounded by its own limit and by what the run has
// left; the one that runs out first names the cut.
TEST(KeepOutput, KeepsWhatFitsBothLimits) {
    const struct {
        std::string sink, data;
        // The limit counts what the sink already holds; budgetLeft covers new bytes. With "ab"
        // held and a limit of 3, "cd" has room for one byte, so the budget goes from 10 to 9.
        size_t limit, budgetLeft;
        OutputCut cut;
        std::string want;
        size_t leftAfter;
    } cases[] = {
        {"", "abc", 3, 10, OutputCut::none, "abc", 7},
        {"ab", "cd", 3, 10, OutputCut::streamLimit, "abc", 9},
        {"abc", "d", 3, 10, OutputCut::streamLimit, "abc", 10},
        {"abc", "", 3, 10, OutputCut::none, "abc", 10},
        {"", "", 0, 0, OutputCut::none, "", 0},
        {"", "x", 0, 10, OutputCut::streamLimit, "", 10},
        {"abcd", "e", 3, 10, OutputCut::streamLimit, "abcd", 10},
        {"", "abc", 10, 2, OutputCut::runBudget, "ab", 0},
        {"a", "bc", 10, 0, OutputCut::runBudget, "a", 0},
        {"", "abc", 3, 3, OutputCut::none, "abc", 0},
        // Both run out within this piece: the budget stopped it first.
        {"", "abcd", 3, 2, OutputCut::runBudget, "ab", 0},
        {"", "abcd", 2, 3, OutputCut::streamLimit, "ab", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sink + "+" + c.data);
        OutputBudget budget(c.budgetLeft);
        OutputBuffer sink;
        // Filled directly, not through keepOutput, so the starting bytes are not charged to the
        // budget. This also allows a sink already over its limit, as with "abcd" and 3, where the
        // room left must not wrap below zero.
        sink.append(c.sink);
        EXPECT_EQ(keepOutput(sink, c.data, c.limit, budget), c.cut);
        EXPECT_EQ(sink.take(), c.want);
        EXPECT_EQ(budget.left(), c.leftAfter);
    }
}

// Pieces of every size come back as one text, in order, across blocks.
TEST(OutputBuffer, KeepsEveryPieceInOrder) {
    // The 3 MiB piece is appended twice to pass the 5 MiB mark.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}, size_t{3} << 20}) {
        SCOPED_TRACE(piece);
        std::string want;
        OutputBuffer buffer;
        for (size_t i = 0; want.size() < (size_t{5} << 20) + 123; ++i) {
            // The letter changes with each piece, so swapped neighbours would show up in the
            // comparison.
            std::string p(piece, static_cast<char>('a' + i % 26));
            want += p;
            buffer.append(p);
            // Single bytes stop at 300001 to keep the loop short.
            if (piece == 1 && want.size() > 300000) break;
        }
        EXPECT_EQ(buffer.size(), want.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
        EXPECT_TRUE(buffer.take() == want);
        EXPECT_EQ(buffer.size(), 0u);
        EXPECT_EQ(buffer.take(), "");
    }
}

TEST(OutputBudget, TakeAndGiveBack) {
    OutputBudget budget(10);
    EXPECT_EQ(budget.take(4), 4u);
    // takeAll is all or nothing: asking for 7 with 6 left fails and leaves the 6 in place, whereas
    // take hands out what remains.
    EXPECT_FALSE(budget.takeAll(7));
    EXPECT_EQ(budget.left(), 6u);
    EXPECT_TRUE(budget.takeAll(6));
    EXPECT_EQ(budget.take(1), 0u);
    budget.giveBack(3);
    EXPECT_EQ(budget.take(5), 3u);
    EXPECT_EQ(budget.size(), 10u);
}

// Threads that take at once never get more than there is, together.
TEST(OutputBudget, SharedByThreads) {
    // 1000003 is 7 * 142857 + 4, so the takes cannot all be full: the remainder of 4 must be
    // handed out too before take returns 0 and ends the loops.
    OutputBudget budget(1000003);
    std::vector<size_t> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
        // i is captured by value because the loop variable moves on while the thread runs. Each
        // thread adds to its own element, and the vector is not resized, so the counts need no
        // lock.
        threads.emplace_back([&, i] {
            while (size_t n = budget.take(7)) got[i] += n;
        });
    }
    for (auto& t : threads) t.join();
    size_t total = 0;
    for (size_t n : got) total += n;
    EXPECT_EQ(total, budget.size());
    EXPECT_EQ(budget.left(), 0u);
}

// Arguments are joined by single spaces without quoting, so the text is for reading and cannot be
// split back into arguments. An empty argument still adds its space.
TEST(CommandText, Table) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string want;
    };
    const Case cases[] = {
        {"ipconfig", {}, "ipconfig"},
        {"ping", {"-n", "3", "10.0.0.1"}, "ping -n 3 10.0.0.1"},
        {"tasklist", {"/FI", "IMAGENAME eq agent.exe"}, "tasklist /FI IMAGENAME eq agent.exe"},
        {"x", {""}, "x "},
        {"x", {"a", "", "b"}, "x a  b"},
    };
    for (const auto& c : cases) EXPECT_EQ(commandText(c.name, c.args), c.want);
}

TEST(ErrString, EmptyOnlyWithoutError) {
    EXPECT_EQ(errString({}), "");
    EXPECT_NE(errString(std::make_error_code(std::errc::permission_denied)), "");
}

TEST(SetExitOutcome, SuccessOnlyWithCodeZeroAndAllOutput) {
    // A drain time other than the default shows that the message is built from the limits passed
    // in.
    const RunLimits limits{std::chrono::seconds(60), std::chrono::milliseconds(1500)};
    const struct {
        uint32_t code;
        bool drainExpired;
        bool success;
        std::string error;
    } cases[] = {
        {0, false, true, ""},
        {1, false, false, "exit status 1"},
        {3221225786u, false, false, "exit status 0xc000013a"},
        // Output cut short hides even a clean exit, and wins over the code.
        {0, true, false, "output still open 1.5s after the program exited"},
        {2, true, false, "output still open 1.5s after the program exited"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        CommandResult r = newCommandResult("tool", {"a"});
        setExitOutcome(r, c.code, c.drainExpired, limits);
        // The cast widens an unsigned code, so 3221225786 stays positive and cannot be confused
        // with the -1 of a program that has not run.
        EXPECT_EQ(r.ExitCode, static_cast<int64_t>(c.code));
        EXPECT_EQ(r.Success, c.success);
        EXPECT_EQ(r.Error, c.error);
    }
}

TEST(NewCommandResult, NotRunYet) {
    CommandResult r = newCommandResult("tool", {"a b", ""});
    EXPECT_EQ(r.Command, "tool a b ");
    EXPECT_EQ(r.ExitCode, -1);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Error, "");

    // The explicit length keeps the NUL inside the string; a plain literal would end at "a". Such
    // an argument is reported in Error before any start is tried.
    CommandResult bad = newCommandResult("tool", {std::string("a\0b", 3)});
    EXPECT_EQ(bad.Error, unpassableArgumentText("tool", {std::string("a\0b", 3)}));
    EXPECT_NE(bad.Error, "");
    EXPECT_EQ(bad.ExitCode, -1);
}

}  // namespace
}  // namespace velkaro
