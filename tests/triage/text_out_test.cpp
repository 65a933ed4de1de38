// Texts from a report reach a terminal escaped, never as control characters;
// columns line up; colour only where wanted.
#include "triage/text_out.h"

#include <gtest/gtest.h>

namespace velkaro::triage {
namespace {

TEST(DisplayText, EscapesWhatATerminalWouldObey) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"C:\\Program Files", "C:\\Program Files"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x1b[31mred\x1b[0m", "\\x1B[31mred\\x1B[0m"},  // no colour smuggled in
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"bell\a del\x7f", "bell\\x07 del\\x7F"},
        {"\xC2\x85 \xC2\x9B", "\\u0085 \\u009B"},             // C1 controls, CSI among them
        {"admin\xE2\x80\xAEtxt.exe", "admin\\u202Etxt.exe"},  // right-to-left override
        {"a\xE2\x80\x8B"
         "b",
         "a\\u200Bb"},  // zero-width space
        {"\xEF\xBB\xBFx", "\\uFEFFx"},
        {"line\xE2\x80\xA8sep", "line\\u2028sep"},
        {"cp850 \x84\x94\x81", "cp850 \\x84\\x94\\x81"},  // not UTF-8
        {"\xC3", "\\xC3"},
        {"Prim\xC3\xA4res DNS-Suffix \xE4\xB8\xAD \xF0\x9F\x98\x80",
         "Prim\xC3\xA4res DNS-Suffix \xE4\xB8\xAD \xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(displayText(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(DisplayText, WidthCountsColumns) {
    EXPECT_EQ(displayWidth("abc"), 3u);
    EXPECT_EQ(displayWidth("Prim\xC3\xA4r"), 6u);
    EXPECT_EQ(displayWidth("\xE4\xB8\xAD\xE6\x96\x87"), 4u);  // two wide characters
    EXPECT_EQ(displayWidth("e\xCC\x81"), 1u);                 // e and a combining accent
}

TEST(Colour, OnlyOnATerminalWithoutNoColor) {
    EXPECT_TRUE(useColour(true, std::nullopt));
    EXPECT_FALSE(useColour(false, std::nullopt));
    EXPECT_FALSE(useColour(true, std::string("1")));
    EXPECT_FALSE(useColour(true, std::string("")));  // set, even empty
    EXPECT_EQ(paint(false, Paint::Red, "x"), "x");
    EXPECT_EQ(paint(true, Paint::Red, "x"), "\x1b[31mx\x1b[0m");
    EXPECT_EQ(paintStatus(true, "ok"), "\x1b[32mok\x1b[0m");
    EXPECT_EQ(paintStatus(true, "strange"), "strange");
}

TEST(AlignRows, ValuesInOneColumnLongLabelsOnTheirOwnLine) {
    const std::string out = alignRows({{"a", "1"},
                                       {"longer label", "2"},
                                       {std::string(40, 'x'), "3"},
                                       {"\xC3\xA4\xC3\xA4", "4"},
                                       {"\x1b[1mc\x1b[0m", "5", 1},
                                       {"empty", ""}},
                                      2);
    const std::string want =
        "  a             1\n"
        "  longer label  2\n"
        "  " +
        std::string(40, 'x') +
        "\n"
        "                3\n"
        "  \xC3\xA4\xC3\xA4            4\n"
        "  \x1b[1mc\x1b[0m             5\n"
        "  empty\n";
    EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace velkaro::triage
