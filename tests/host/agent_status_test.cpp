#include "host/agent_status.h"

#include <gtest/gtest.h>

#include "host_test_util.h"
#include "test_support.h"

namespace velkaro {
namespace {

using test::ran;
using test::readTestData;

CommandResult failed(std::string out, std::string err = "") {
    CommandResult r = ran(std::move(out), std::move(err));
    r.Success = false;
    r.ExitCode = 1;
    r.Error = "exit status 1";
    return r;
}

TEST(TaskListShows, Table) {
    const std::string match = readTestData("agent/tasklist-filter-match.txt");
    const std::string noMatch = readTestData("agent/tasklist-filter-no-match.txt");
    const struct {
        const char* name;
        CommandResult run;
        std::string proc;
        bool want;
    } cases[] = {
        {"listed", ran(match), "quellbox.exe", true},
        {"letter case differs", ran(match), "QuellBox.EXE", true},
        {"not running", ran(noMatch), "quellbox.exe", false},
        // A plain substring anywhere: a shorter name or a column header matches too.
        {"substring of the image name", ran(match), "box.exe", true},
        {"header text", ran(match), "session name", true},
        {"empty name with a run that succeeded", ran(noMatch), "", true},
        {"empty name with a failed run", failed(match), "", false},
        {"failed run", failed(match), "quellbox.exe", false},
        {"standard error is not read", ran(noMatch, match), "quellbox.exe", false},
        {"quotes in the name", ran(match), "\"quellbox.exe\"", false},
        {"odd bytes in the output", ran("\xff\xfe quellbox.exe \x81"), "QUELLBOX.EXE", true},
    };
    for (const auto& c : cases) EXPECT_EQ(taskListShows(c.run, c.proc), c.want) << c.name;
}

TEST(AgentVersionFrom, Table) {
    const struct {
        const char* name;
        CommandResult run;
        std::string want;
    } cases[] = {
        {"line end trimmed", ran("2.4.1\n"), "2.4.1"},
        {"CR LF and spaces trimmed", ran("  2.4.1\r\n"), "2.4.1"},
        {"inner line breaks kept", ran("quellbox 2.4.1\r\nbuild 77\r\n"),
         "quellbox 2.4.1\r\nbuild 77"},
        {"white space only", ran(" \r\n\t"), "unknown"},
        {"nothing", ran(""), "unknown"},
        {"standard error only", ran("", "2.4.1\n"), "unknown"},
        {"non-zero exit", failed("2.4.1\n"), "unknown"},
        {"odd bytes kept", ran("v\xff\xfe\n"), "v\xff\xfe"},
    };
    for (const auto& c : cases) EXPECT_EQ(agentVersionFrom(c.run), c.want) << c.name;
}

TEST(ExpectedUpstreamResolvers, Table) {
    using Targets = std::vector<resolverTarget>;
    using Lines = std::vector<std::string>;
    const struct {
        const char* name;
        Targets targets;
        std::string upstream;
        Lines want;
    } cases[] = {
        {"no target", {}, "8.8.8.8", {"8.8.8.8"}},
        {"targets in order",
         {{"127.0.0.2", "a"}, {"127.0.0.3", "b"}},
         "127.0.0.2",
         {"127.0.0.2", "127.0.0.3"}},
        {"duplicates stay",
         {{"127.0.0.2", "a"}, {"127.0.0.2", "b"}},
         "127.0.0.2",
         {"127.0.0.2", "127.0.0.2"}},
        {"never empty", {}, "", {"8.8.8.8"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expectedUpstreamResolvers(c.targets, c.upstream), c.want) << c.name;
}

}  // namespace
}  // namespace velkaro
