#include "util/win_command_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace velkaro {
namespace {

// The Microsoft C runtime's splitting of a command line into argv (the rules
// of the 2008 and later runtimes): the first word is read without escapes;
// after it, 2n backslashes before a quote give n backslashes and the quote
// opens or closes a quoted part, 2n+1 give n backslashes and a literal quote,
// backslashes elsewhere are literal, and "" inside a quoted part is a literal
// quote.
std::vector<std::string> splitLikeCRT(std::string_view line) {
    std::vector<std::string> argv;
    size_t i = 0;
    std::string first;
    if (i < line.size() && line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') first += line[i++];
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') first += line[i++];
    }
    argv.push_back(first);
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size()) {
            size_t n = 0;
            while (i < line.size() && line[i] == '\\') ++n, ++i;
            if (i < line.size() && line[i] == '"') {
                arg.append(n / 2, '\\');
                if (n % 2 == 1) {
                    arg += '"';
                    ++i;
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            arg.append(n, '\\');
            if (i >= line.size()) break;
            if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
            arg += line[i++];
        }
        argv.push_back(arg);
    }
    return argv;
}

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
