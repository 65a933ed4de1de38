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

/// The hex stand-in, decoding a piece at a time; 0x81 begins a character of
/// two bytes (as a lead byte of a double-byte code page), which becomes
/// "<81XX>".
CodePageDecoder pieceDecoder(int& calls) {
    CodePageDecoder d = hexDecoder(calls);
    auto whole = [](std::string_view b) {
        size_t i = 0;
        while (i < b.size()) {
            const size_t len = static_cast<unsigned char>(b[i]) == 0x81 ? 2 : 1;
            if (i + len > b.size()) break;
            i += len;
        }
        return i;
    };
    d.wholeCharacters = whole;
    d.size = [&calls, whole](std::string_view b) -> std::optional<size_t> {
        ++calls;
        if (b.find('\xff') != std::string_view::npos || whole(b) != b.size()) return std::nullopt;
        size_t n = 0;
        for (size_t i = 0; i < b.size(); i += static_cast<unsigned char>(b[i]) == 0x81 ? 2 : 1)
            n += static_cast<unsigned char>(b[i]) == 0x81 ? 6 : 4;
        return n;
    };
    d.append = [](std::string_view b, std::string& out) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (size_t i = 0; i < b.size(); ++i) {
            const auto c = static_cast<unsigned char>(b[i]);
            out += {'<', kHex[c >> 4], kHex[c & 15]};
            if (c == 0x81) {
                const auto t = static_cast<unsigned char>(b[++i]);
                out += {kHex[t >> 4], kHex[t & 15]};
            }
            out += '>';
        }
    };
    return d;
}

/// `text` kept as the runner keeps it: in blocks whose first boundary is at
/// 16 KiB.
void keep(OutputBuffer& buf, const std::string& text) { buf.append(text); }

std::string expectedHex(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += {'<', kHex[c >> 4], kHex[c & 15]};
        if (c == 0x81) {
            const auto t = static_cast<unsigned char>(text[++i]);
            out += {kHex[t >> 4], kHex[t & 15]};
        }
        out += '>';
    }
    return out;
}

// Output kept in blocks is decoded block by block: characters cut by a
// block's end are whole again, UTF-8 cut so stays as it is, and past the
// budget's end the text is still made, paid for by the bytes it replaces.
TEST(DecodeToolOutput, BlockByBlock) {
    const size_t firstBlock = 16 * 1024;
    std::string dbcs(firstBlock - 1, 'A');
    dbcs += "\x81\x40";  // a two-byte character across the first block's end
    dbcs += std::string(70000, '\x99');
    std::string utf8(firstBlock - 1, 'a');
    utf8 += "\xe2\x82\xac";  // U+20AC across the first block's end
    utf8 += std::string(100, 'b');
    const struct {
        const char* name;
        std::string in;
        size_t left;  // the raw bytes were taken already
        std::string want;
        size_t leftAfter;
    } cases[] = {
        {"UTF-8 across a block's end stays", utf8, 10, utf8, 10},
        {"a double-byte character across a block's end", dbcs, 1 << 20, expectedHex(dbcs),
         (1 << 20) - expectedHex(dbcs).size() + dbcs.size()},
        {"no budget left: decoded all the same", dbcs, 0, expectedHex(dbcs), 0},
        {"part of the text paid: the freed bytes pay the rest", dbcs, 300000, expectedHex(dbcs),
         dbcs.size() - (expectedHex(dbcs).size() - 300000)},
        {"a lead byte at the very end stays as it is", dbcs + "\x81", 100, dbcs + "\x81", 100},
        {"a byte that does not decode", "A\x84\xff", 100, "A\x84\xff", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        const CodePageDecoder decoder = pieceDecoder(calls);
        OutputBudget budget(c.left);
        OutputBuffer kept;
        keep(kept, c.in);
        const std::string out = decodeToolOutput(kept, decoder, budget);
        EXPECT_TRUE(out == c.want) << out.size() << " bytes, want " << c.want.size();
        EXPECT_EQ(budget.left(), c.leftAfter);
        EXPECT_EQ(kept.size(), 0u);
    }
}

TEST(IsValidUTF8, AcrossBlocks) {
    const size_t firstBlock = 16 * 1024;
    for (const std::string& seq : {"\xc3\xa4"s, "\xe2\x82\xac"s, "\xf0\x9f\x98\x80"s}) {
        for (size_t cut = 1; cut < seq.size(); ++cut) {
            OutputBuffer buf;
            buf.append(std::string(firstBlock - cut, 'a') + seq + "z");
            EXPECT_TRUE(isValidUTF8(buf)) << seq.size() << " cut at " << cut;
            OutputBuffer shortened;
            shortened.append(std::string(firstBlock - cut, 'a') + seq.substr(0, cut));
            EXPECT_FALSE(isValidUTF8(shortened)) << seq.size() << " cut at " << cut;
        }
    }
    OutputBuffer bad;
    bad.append(std::string(firstBlock, 'a') + "\x99");
    EXPECT_FALSE(isValidUTF8(bad));
}

}  // namespace
}  // namespace velkaro
