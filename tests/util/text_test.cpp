#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using Strings = std::vector<std::string>;

struct ListCase {
    std::string input;
    Strings expected;
};

TEST(ParseListTest, SplitsAtCommasOrWhiteSpace) {
    const ListCase cases[] = {
        {"a, b ,,c", {"a", "b", "c"}},
        {"a b\tc", {"a", "b", "c"}},
        {"a b, c", {"a b", "c"}},
        {"", {}},
        {" , ,", {}},
        {"   \t\r\n ", {}},
        {"x,x", {"x", "x"}},
        {",a,", {"a"}},
        {"  a  ", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"single", {"single"}},
        // Unicode white space separates and is trimmed like ASCII space.
        {"a\u00A0b\u3000c", {"a", "b", "c"}},
        {"\u2028a\u2029,\u00A0b\u0085", {"a", "b"}},
        // U+200B (zero width space) is not White_Space: it stays in the item.
        {"a\u200Bb c", {"a\u200Bb", "c"}},
        // An invalid byte is an ordinary character, not a separator.
        {"a\xFF b", {"a\xFF", "b"}},
        {"\xC2 b", {"\xC2", "b"}},  // truncated sequence for U+00A0
        {"1.1.1.1,8.8.8.8=dns.example", {"1.1.1.1", "8.8.8.8=dns.example"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseList(c.input), c.expected) << "input: \"" << c.input << "\"";
    }
}

struct DedupeCase {
    Strings input;
    Strings expected;
};

TEST(DedupeStringsTest, KeepsFirstFormOfEachKey) {
    const DedupeCase cases[] = {
        {{" A", "a", "b "}, {" A", "b "}},
        {{"x", " \t", "", "y"}, {"x", "y"}},
        {{"DNS1", "dns1", "Dns1 ", "dns2"}, {"DNS1", "dns2"}},
        {{}, {}},
        {{"b", "a", "b", "a"}, {"b", "a"}},
        // Unicode white space and lower-casing count for the key.
        {{"\u00A0x\u3000", "X"}, {"\u00A0x\u3000"}},
        {{"ÄRGER", "ärger"}, {"ÄRGER"}},
        {{"\u00A0"}, {}},
        // Invalid bytes compare as themselves.
        {{"a\xFF", "A\xFF", "a\xFE"}, {"a\xFF", "a\xFE"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dedupeStrings(c.input), c.expected);
    }
}

struct SetCase {
    Strings a;
    Strings b;
    bool expected;
};

TEST(SameStringSetTest, MultisetsIgnoringCaseNotSpace) {
    const SetCase cases[] = {
        {{"DNS1"}, {"dns1"}, true},
        {{"x", "x"}, {"x"}, false},
        {{"x"}, {"x", "x"}, false},
        {{"x"}, {" x"}, false},
        {{}, {}, true},
        {{}, {"a"}, false},
        {{"a"}, {}, false},
        {{"a", "b"}, {"B", "A"}, true},
        {{"a", "a", "b"}, {"a", "b", "b"}, false},
        {{"a", "b", "a"}, {"a", "a", "b"}, true},
        {{"ΣΑΣ"}, {"σασ"}, true},  // simple mapping: final sigma is not produced
        {{"ΣΑΣ"}, {"σας"}, false},
        {{"a\xFF"}, {"A\xFF"}, true},
        {{"a\xFF"}, {"a\xFE"}, false},
        {{""}, {""}, true},
        {{""}, {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sameStringSet(c.a, c.b), c.expected)
            << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
    }
}

struct IPCase {
    std::string input;
    std::string expected;
};

TEST(ParseIPTest, CanonicalTextOrEmpty) {
    const IPCase cases[] = {
        // IPv4
        {"10.0.0.1", "10.0.0.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"256.0.0.1", ""},
        {"010.1.1.1", ""},
        {"1.2.3.00", ""},
        {"1.2.3", ""},
        {"1.2.3.4.5", ""},
        {"1..2.3", ""},
        {"1.2.3.4.", ""},
        {".1.2.3.4", ""},
        {"1.2.3.-4", ""},
        {"1.2.3.+4", ""},
        {"1.2.3.0x4", ""},
        {"99999999999999999999.1.1.1", ""},
        {" 10.0.0.1", ""},
        {"10.0.0.1 ", ""},
        {"", ""},
        // Brackets: any number, any mix, from both ends only.
        {"[::1]", "::1"},
        {"[[::1]]", "::1"},
        {"][::1][", "::1"},
        {"[10.0.0.1]", "10.0.0.1"},
        {"[]", ""},
        {"[", ""},
        {"[::1]:53", ""},
        {"::[1]", ""},
        // IPv4-mapped is written dotted; other IPv6 never is.
        {"::ffff:192.0.2.1", "192.0.2.1"},
        {"::FFFF:C000:0201", "192.0.2.1"},
        {"0:0:0:0:0:ffff:10.1.2.3", "10.1.2.3"},
        {"::ffff:0.0.0.0", "0.0.0.0"},
        {"::1.2.3.4", "::102:304"},
        {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
        {"::ffff:010.1.2.3", ""},
        {"::ffff:1.2.3", ""},
        // RFC 5952 form.
        {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"2001:db8:0:0:1:0:0:0", "2001:db8:0:0:1::"},
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
        {"0:0:1:0:0:0:0:0", "0:0:1::"},
        {"1:0:0:0:0:0:0:0", "1::"},
        {"0:0:0:0:0:0:0:0", "::"},
        {"::", "::"},
        {"::1", "::1"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"1::", "1::"},
        {"FE80::ABCD", "fe80::abcd"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        // Rejected IPv6 shapes.
        {"fe80::1%12", ""},
        {"fe80::1%eth0", ""},
        {"1:2:3:4:5:6:7:8:9", ""},
        {"1:2:3:4:5:6:7", ""},
        {"1:2:3:4:5:6:7:8::", ""},
        {"::1:2:3:4:5:6:7:8", ""},
        {"1::2:3:4:5:6:7:8", ""},
        {"1::2::3", ""},
        {":::", ""},
        {":1::", ""},
        {"1::2:", ""},
        {"1:::2", ""},
        {":", ""},
        {"12345::", ""},
        {"g::1", ""},
        {"1.2.3.4::", ""},
        {"::1.2.3.4:5", ""},
        {"1:2:3:4:5:6:7:1.2.3.4", ""},
        {"1:2:3:4:5:6::1.2.3.4", ""},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        {"::ffff:1.2.3.4.5", ""},
        {"::\xFF", ""},
        {"\xEF\xBC\x91.2.3.4", ""},  // full-width digit one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseIP(c.input), c.expected) << "input: \"" << c.input << "\"";
    }
}

struct CategoryCase {
    std::string input;
    bool loopback;
    bool unspecified;
    bool isPrivate;
};

TEST(IPCategoryTest, RangeBoundaries) {
    const CategoryCase cases[] = {
        {"8.8.8.8", false, false, false},
        {"10.0.0.0", false, false, true},
        {"10.255.255.255", false, false, true},
        {"9.255.255.255", false, false, false},
        {"11.0.0.0", false, false, false},
        {"172.15.255.255", false, false, false},
        {"172.16.0.0", false, false, true},
        {"172.31.255.255", false, false, true},
        {"172.32.0.0", false, false, false},
        {"192.168.0.1", false, false, true},
        {"192.167.255.255", false, false, false},
        {"192.169.0.0", false, false, false},
        {"169.254.1.1", false, false, true},
        {"169.253.255.255", false, false, false},
        {"169.255.0.0", false, false, false},
        {"100.64.0.1", false, false, false},
        {"100.127.255.255", false, false, false},
        {"127.0.0.53", true, false, false},
        {"127.255.255.255", true, false, false},
        {"126.255.255.255", false, false, false},
        {"128.0.0.0", false, false, false},
        {"0.0.0.0", false, true, false},
        {"0.0.0.1", false, false, false},
        {"::1", true, false, false},
        {"::2", false, false, false},
        {"::", false, true, false},
        {"fc00::", false, false, true},
        {"fd00::1", false, false, true},
        {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false, false, true},
        {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false, false, false},
        {"fe00::", false, false, false},
        {"fe80::", false, false, false},
        {"fe80::1", false, false, false},
        {"2001:4860:4860::8888", false, false, false},
        // IPv4-mapped addresses count as IPv4.
        {"::ffff:10.1.2.3", false, false, true},
        {"::ffff:127.0.0.1", true, false, false},
        {"::ffff:0.0.0.0", false, true, false},
        {"::ffff:8.8.8.8", false, false, false},
        // Trimmed, but brackets are not removed.
        {" 10.0.0.1\r\n", false, false, true},
        {"\u00A0127.0.0.1\u3000", true, false, false},
        {"[::1]", false, false, false},
        {"fe80::1%1", false, false, false},
        {"", false, false, false},
        {"not an address", false, false, false},
    };
    for (const auto& c : cases) {
        const IPCategory got = ipCategory(c.input);
        EXPECT_EQ(got.isLoopback, c.loopback) << c.input;
        EXPECT_EQ(got.isUnspecified, c.unspecified) << c.input;
        EXPECT_EQ(got.isPrivate, c.isPrivate) << c.input;
    }
}

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(TrimSpaceTest, UnicodeWhiteSpaceAtBothEnds) {
    const TextCase cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\n\v\fa\v\f\r\n\t", "a"},
        {"\u00A0a\u00A0", "a"},
        {"\u2028\u2029a\u3000", "a"},
        {"\u0085\u1680\u2000\u200A\u202F\u205Fa", "a"},
        {"\u200Ba\u200B", "\u200Ba\u200B"},  // zero width space is not White_Space
        {"\uFEFFa", "\uFEFFa"},              // nor is the byte-order mark
        {"", ""},
        {" \u3000 ", ""},
        {"a \u00A0 b", "a \u00A0 b"},
        // Invalid bytes are kept; a lone lead byte of U+00A0 is not space.
        {" \xFF ", "\xFF"},
        {"a\xC2", "a\xC2"},
        {"\xC2\xA0\xC2", "\xC2"},
        {"\xE3\x80 ", "\xE3\x80"},   // truncated U+3000
        {"\xC0\xA0x", "\xC0\xA0x"},  // overlong space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimSpace(c.input), c.expected) << "input: \"" << c.input << "\"";
    }
}

TEST(IsDefaultIgnorableTest, RangeBoundaries) {
    const struct {
        char32_t cp;
        bool want;
    } cases[] = {
        {U' ', false},     {U'a', false},   {0x00AD, true},  {0x034E, false}, {0x034F, true},
        {0x0350, false},   {0x115E, false}, {0x115F, true},  {0x1160, true},  {0x1161, false},
        {0x200B, true},    {0x3164, true},  {0xFE0F, true},  {0xFFA0, true},  {0xFFA1, false},
        {0xDFFFF, false},  {0xE0000, true}, {0xE007F, true}, {0xE0FFF, true}, {0xE1000, false},
        {0x10FFFF, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isDefaultIgnorable(c.cp), c.want) << std::hex << static_cast<uint32_t>(c.cp);
}

TEST(ToLowerTest, SimpleMappingOneCodePointAtATime) {
    const TextCase cases[] = {
        {"ABC xyz 123", "abc xyz 123"},
        {"ÀÉÎÕÜ", "àéîõü"},
        {"İ", "i"},      // U+0130: simple mapping gives plain i, no combining dot
        {"I", "i"},      // no locale: never dotless ı
        {"ΣΑΣ", "σασ"},  // no final-sigma rule
        {"ẞ", "ß"},      // U+1E9E
        {"Ω", "ω"},      // U+2126 OHM SIGN maps to omega
        {"K", "k"},      // U+212A KELVIN SIGN
        {"ǅ", "ǆ"},      // title-case digraph
        {"ĀĂĄ", "āăą"},  // alternating runs
        {"ДЖ", "дж"},
        {"Ⓐ", "ⓐ"},
        {"𐐀", "𐐨"},  // U+10400 DESERET, four bytes
        {"\u00A0\u3000", "\u00A0\u3000"},
        {"ß", "ß"},
        {"", ""},
        // Invalid bytes pass through unchanged next to mapped letters.
        {"A\xFF"
         "B",
         "a\xFF"
         "b"},
        {"\xC3"
         "A",
         "\xC3"
         "a"},                                     // truncated Ä before A
        {"\xED\xA0\x80Z", "\xED\xA0\x80z"},        // encoded surrogate
        {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},  // past U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toLower(c.input), c.expected) << "input: \"" << c.input << "\"";
    }
}

// Every byte string gives a result: walk all short byte strings over a mix of
// structural and UTF-8 lead and continuation bytes.
TEST(TextHelpersTest, AnyBytesGiveAResult) {
    const std::string alphabet = ":.[]%, 0aF\xC2\xA0\xE3\x80\xFF";
    std::string s;
    for (char a : alphabet) {
        for (char b : alphabet) {
            for (char c : alphabet) {
                for (char d : alphabet) {
                    s = {a, b, c, d};
                    (void)parseIP(s);
                    (void)ipCategory(s);
                    (void)parseList(s);
                    (void)dedupeStrings({s, s});
                    const std::string t = trimSpace(s);
                    EXPECT_EQ(trimSpace(t), t);
                    EXPECT_EQ(toLower(s), toLower(toLower(s)));
                }
            }
        }
    }
}

// What parseIP gives must parse again to itself.
TEST(ParseIPTest, CanonicalTextIsStable) {
    const char* inputs[] = {"2001:DB8:0:0:1:0:0:1",
                            "::ffff:1.2.3.4",
                            "::1.2.3.4",
                            "fe80::1",
                            "0:0:1:0:0:0:0:0",
                            "1::",
                            "10.0.0.1",
                            "::"};
    for (const char* in : inputs) {
        const std::string once = parseIP(in);
        ASSERT_FALSE(once.empty()) << in;
        EXPECT_EQ(parseIP(once), once) << in;
    }
}

}  // namespace
}  // namespace velkaro
