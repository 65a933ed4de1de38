#include "util/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkaro {
namespace {

struct ReadAll {
    std::vector<std::string> lines;
    bool tooLong = false;
};

ReadAll readAll(std::string_view text) {
    ReadAll r;
    LineReader reader(text);
    std::string_view line;
    while (reader.next(line)) r.lines.emplace_back(line);
    r.tooLong = reader.tooLong();
    return r;
}

TEST(LineReaderTest, SplitsAtLineFeedsAndDropsTheCarriageReturnBeforeOne) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\r\r\nb", {"a\r", "b"}},
        {"a\rb\n", {"a\rb"}},
    };
    for (const auto& c : cases) {
        auto r = readAll(c.text);
        EXPECT_EQ(r.lines, c.lines) << testing::PrintToString(c.text);
        EXPECT_FALSE(r.tooLong);
    }
}

// The limit counts every byte before the line feed, a carriage return too.
TEST(LineReaderTest, StopsAtALineOf65536BytesOrMore) {
    struct Case {
        std::size_t bytes;
        std::string ending;
        bool tooLong;
    };
    const Case cases[] = {
        {65535, "\n", false}, {65534, "\r\n", false}, {65535, "\r\n", true}, {65536, "\n", true},
        {65535, "", false},   {65536, "", true},      {70000, "\r\n", true},
    };
    for (const auto& c : cases) {
        // Without a line feed the long line is the last one.
        std::string text = "before\r\n" + std::string(c.bytes, 'x') + c.ending +
                           (c.ending.empty() ? "" : "after\r\n");
        auto r = readAll(text);
        EXPECT_EQ(r.tooLong, c.tooLong) << c.bytes << " bytes + " << c.ending.size();
        if (c.tooLong) {
            EXPECT_EQ(r.lines, std::vector<std::string>{"before"});
        } else {
            ASSERT_EQ(r.lines.size(), c.ending.empty() ? 2u : 3u);
            EXPECT_EQ(r.lines[1], std::string(c.bytes, 'x'));
        }
    }
}

}  // namespace
}  // namespace velkaro
