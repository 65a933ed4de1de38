// Which code page tool output is decoded from, and when it is decoded at all.
#include "util/code_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/text.h"

namespace velkaro {
namespace {

using namespace std::string_literals;

TEST(IsValidUTF8, Table) {
    const struct {
        std::string text;
        bool want;
    } cases[] = {
        {"", true},
        {"plain ASCII\r\n", true},
        {"Prim\xc3\xa4res DNS-Suffix", true},
        {"\xe7\x8f\xbe\xe5\x9c\xa8", true},  // Japanese, three bytes each
        {"\xf0\x9f\x98\x80", true},
        {"nul\0inside"s, true},
        {"Prim\x84res", false},       // code page 850
        {"ABH\x99REN", false},        // code page 850
        {"\xc3", false},              // cut short
        {"\xc0\xaf", false},          // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80 stray continuation", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidUTF8(c.text), c.want) << c.text;
}

TEST(ToolOutputCodePage, ConsoleFirstThenOEM) {
    const struct {
        bool hasConsole;
        unsigned console;
        unsigned oem;
        std::optional<unsigned> want;
    } cases[] = {
        {true, 850, 437, 850},  // the console's page, set by chcp
        {true, 866, 866, 866},
        {false, 850, 437, 437},                    // no console: the child gets the OEM page
        {true, 0, 850, 850},                       // console page unknown
        {true, kUTF8CodePage, 850, std::nullopt},  // chcp 65001: nothing to decode
        {false, 850, kUTF8CodePage, std::nullopt},
        {false, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toolOutputCodePage(c.hasConsole, c.console, c.oem), c.want)
            << c.hasConsole << " " << c.console << " " << c.oem;
    }
}

// A stand-in for a code page: each byte becomes "<XX>" (four bytes of UTF-8),
// and 0xFF does not decode.
CodePageDecoder hexDecoder(int& calls) {
    CodePageDecoder d;
    d.size = [&calls](std::string_view b) -> std::optional<size_t> {
        ++calls;
        if (b.find('\xff') != std::string_view::npos) return std::nullopt;
        return b.size() * 4;
    };
    d.append = [](std::string_view b, std::string& out) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (unsigned char c : b) out += {'<', kHex[c >> 4], kHex[c & 15], '>'};
    };
    return d;
}

TEST(DecodeToolOutput, OnlyInvalidUTF8IsDecoded) {
    int calls = 0;
    const CodePageDecoder hex = hexDecoder(calls);
    const struct {
        const char* name;
        std::string in;
        const CodePageDecoder* decode;
        std::string want;
        int calls;
    } cases[] = {
        {"valid UTF-8 stays byte for byte", "Prim\xc3\xa4res\r\n", &hex, "Prim\xc3\xa4res\r\n", 0},
        {"empty output", "", &hex, "", 0},
        {"code page bytes are decoded", "A\x84", &hex, "<41><84>", 1},
        {"bytes that do not decode stay", "A\x84\xff", &hex, "A\x84\xff", 1},
        {"no decoder (the native build)", "A\x84", nullptr, "A\x84", 0},
    };
    for (const auto& c : cases) {
        calls = 0;
        OutputBudget budget(1000);
        EXPECT_EQ(decodeToolOutput(c.in, c.decode ? *c.decode : CodePageDecoder{}, budget), c.want)
            << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

// The text is paid for before it is made, while the bytes are still held;
// once they are freed, their share goes back. When the budget cannot hold
// both, the bytes stay as they are and the budget is untouched.
TEST(DecodeToolOutput, TextIsPaidFromTheBudget) {
    int calls = 0;
    const CodePageDecoder hex = hexDecoder(calls);
    const std::string raw = "ABH\x99REN";  // 7 bytes, 28 decoded
    const struct {
        size_t left;  // before decoding; the 7 raw bytes were taken already
        bool decoded;
        size_t leftAfter;
    } cases[] = {
        {100, true, 100 - 28 + 7},
        {28, true, 7},
        {27, false, 27},
        {0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        OutputBudget budget(c.left);
        std::string out = decodeToolOutput(raw, hex, budget);
        EXPECT_EQ(out.size(), c.decoded ? 28u : raw.size());
        EXPECT_EQ(budget.left(), c.leftAfter);
    }
}

}  // namespace
}  // namespace velkaro
