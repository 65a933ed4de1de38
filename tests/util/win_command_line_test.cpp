#include "util/win_command_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crt_split.h"

namespace velkaro {
namespace {

using test::splitLikeCRT;

TEST(WindowsCommandLine, QuotingTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"a\nb", "\"a\nb\""},
        {"a\"b", "\"a\\\"b\""},
        {"\"", "\"\\\"\""},
        {"a\\b", "a\\b"},
        {"a\\\\b", "a\\\\b"},
        {"trailing\\", "trailing\\"},
        {"with space\\", "\"with space\\\\\""},
        {"with space\\\\", "\"with space\\\\\\\\\""},
        {"\\\"", "\"\\\\\\\"\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
        {"a&b|c^d", "a&b|c^d"},
        {"%PATH%", "%PATH%"},
        {"IMAGENAME eq agent.exe", "\"IMAGENAME eq agent.exe\""},
    };
    for (const auto& [arg, want] : cases) EXPECT_EQ(quoteWindowsArg(arg), want) << arg;
}

TEST(WindowsCommandLine, ProgramWord) {
    const std::pair<std::string, std::string> cases[] = {
        {"ping", "ping"},
        {"C:\\Program Files\\agent\\agent.exe", "\"C:\\Program Files\\agent\\agent.exe\""},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\a dir\\", "\"C:\\a dir\\\""},
        {"", "\"\""},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(quoteWindowsProgram(name), want) << name;
}

void expectRoundTrip(const std::string& program, const std::vector<std::string>& args) {
    std::string line = windowsCommandLine(program, args);
    std::vector<std::string> want = {program};
    want.insert(want.end(), args.begin(), args.end());
    EXPECT_EQ(splitLikeCRT(line), want) << line;
}

TEST(WindowsCommandLine, RoundTripTable) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"", "", ""},
        {"-n", "3", "127.0.0.1"},
        {"/FI", "IMAGENAME eq agent.exe"},
        {"a b", "c\td", "e\nf", "  "},
        {"\"", "\"\"", "\"a\"", "a\"b\"c"},
        {"\\", "\\\\", "a\\", "a b\\", "a b\\\\", "\\\"", "\\\\\"", "\\\\\\\"x"},
        {"a&b", "a|b", "%VAR%", "^", "<in", ">out", "!x!"},
        {"caf\xc3\xa9", "\xe6\x97\xa5 \xe6\x9c\xac"},
    };
    for (const auto& args : cases) {
        expectRoundTrip("ping", args);
        expectRoundTrip("C:\\Program Files\\agent\\agent.exe", args);
    }
}

// Arguments made of the characters the rules treat specially, in any order.
TEST(WindowsCommandLine, RoundTripGenerated) {
    const char alphabet[] = {'a', ' ', '\t', '"', '\\', '\n', '&'};
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> args(rng() % 4);
        for (auto& a : args) {
            size_t len = rng() % 8;
            for (size_t k = 0; k < len; ++k) a += alphabet[rng() % sizeof alphabet];
        }
        expectRoundTrip("prog", args);
        if (testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace velkaro
