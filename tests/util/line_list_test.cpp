#include "util/line_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkaro {
namespace {

// Lengths on both sides of each step of the length bytes, and lines holding
// the bytes a line of text never does: all come back as they went in.
TEST(LineList, KeepsEveryLineAsItWasGiven) {
    std::vector<std::string> lines = {"", "y", std::string("a\0b\nc", 5), "\x80\xff"};
    for (size_t n : {127, 128, 255, 16383, 16384, 2097152})
        lines.push_back(std::string(n, static_cast<char>('a' + n % 26)));
    lines.push_back("");

    LineList list;
    for (const auto& line : lines) list.push_back(line);
    ASSERT_EQ(list.size(), lines.size());
    EXPECT_EQ(list, lines);
    size_t i = 0;
    for (std::string_view line : list) {
        ASSERT_LT(i, lines.size());
        EXPECT_EQ(line, lines[i]) << "line " << i;
        EXPECT_EQ(list[i], lines[i]) << "line " << i;
        ++i;
    }
    EXPECT_EQ(i, lines.size());
    EXPECT_EQ(LineList(lines), list);
}

TEST(LineList, ComparesLineByLine) {
    const struct {
        LineList a;
        std::vector<std::string> b;
        bool same;
    } cases[] = {
        {{}, {}, true},
        {{""}, {}, false},
        {{}, {""}, false},
        {{"", ""}, {""}, false},
        {{"ab"}, {"a", "b"}, false},
        {{"a", "b"}, {"ab"}, false},
        {{"a", "b"}, {"a", "b"}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.same) << testing::PrintToString(c.b);
        EXPECT_EQ(c.a == LineList(c.b), c.same) << testing::PrintToString(c.b);
    }
    EXPECT_TRUE(LineList{}.empty());
    EXPECT_FALSE(LineList{""}.empty());
}

}  // namespace
}  // namespace velkaro
