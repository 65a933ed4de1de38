#include <gtest/gtest.h>

#include "util/process.h"

namespace velkaro {
namespace {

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

TEST(DurationText, Table) {
    using std::chrono::milliseconds;
    const std::pair<int64_t, std::string> cases[] = {
        {60000, "60s"},   {2000, "2s"},   {1500, "1.5s"}, {1050, "1.05s"},
        {1001, "1.001s"}, {500, "500ms"}, {0, "0ms"},
    };
    for (const auto& [ms, want] : cases) EXPECT_EQ(durationText(milliseconds(ms)), want);
    EXPECT_EQ(timedOutText(kCommandTimeout), "timed out after 60s");
    EXPECT_EQ(outputStillOpenText(kOutputDrainAfterExit),
              "output still open 2s after the program exited");
}

TEST(OutputExceededText, Table) {
    const std::pair<size_t, std::string> cases[] = {
        {kOutputLimit, "output exceeded 64 MiB; the program was stopped"},
        {size_t{1} << 20, "output exceeded 1 MiB; the program was stopped"},
        {256 << 10, "output exceeded 256 KiB; the program was stopped"},
        {1000, "output exceeded 1000 bytes; the program was stopped"},
    };
    for (const auto& [limit, want] : cases) EXPECT_EQ(outputExceededText(limit), want);
}

TEST(AppendWithin, KeepsWhatFits) {
    const struct {
        std::string sink, data;
        size_t limit;
        bool fits;
        std::string want;
    } cases[] = {
        {"", "abc", 3, true, "abc"},     {"ab", "cd", 3, false, "abc"},
        {"abc", "d", 3, false, "abc"},   {"abc", "", 3, true, "abc"},
        {"", "", 0, true, ""},           {"", "x", 0, false, ""},
        {"abcd", "e", 3, false, "abcd"},
    };
    for (const auto& c : cases) {
        std::string sink = c.sink;
        EXPECT_EQ(appendWithin(sink, c.data, c.limit), c.fits) << c.sink << "+" << c.data;
        EXPECT_EQ(sink, c.want) << c.sink << "+" << c.data;
    }
}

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

    CommandResult bad = newCommandResult("tool", {std::string("a\0b", 3)});
    EXPECT_EQ(bad.Error, unpassableArgumentText("tool", {std::string("a\0b", 3)}));
    EXPECT_NE(bad.Error, "");
    EXPECT_EQ(bad.ExitCode, -1);
}

}  // namespace
}  // namespace velkaro
