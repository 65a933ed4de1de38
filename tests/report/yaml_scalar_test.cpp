#include "report/yaml_scalar.h"

#include <gtest/gtest.h>

#include <string>

namespace velkaro::yaml {
namespace {

// A text as the value of a key at column 0 (blocks at column 4).
std::string field(std::string_view text) {
    std::string out = "key:";
    appendTextValue(out, text, 0, 4);
    return out;
}

struct FormCase {
    std::string text;
    std::string expected;
};

void expectForms(const std::vector<FormCase>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(field(c.text), c.expected) << "text: \"" << c.text << "\"";
}

TEST(YAMLText, PlainWhenNothingForbidsIt) {
    expectForms({
        {"8.8.8.8", "key: 8.8.8.8\n"},
        {"127.0.0.1:53", "key: 127.0.0.1:53\n"},
        {"fe80::1%6", "key: fe80::1%6\n"},
        {"fe80::1", "key: fe80::1\n"},
        {"windows", "key: windows\n"},
        {"1.2.3", "key: 1.2.3\n"},
        {"a,b", "key: a,b\n"},
        {"no way", "key: no way\n"},
        {"e", "key: e\n"},
        {"a#b", "key: a#b\n"},
        {"-x", "key: -x\n"},
        {"?x", "key: ?x\n"},
        {"Yes please", "key: Yes please\n"},
        {"caf\xC3\xA9", "key: caf\xC3\xA9\n"},
        {"\xC2\xA0lead", "key: \xC2\xA0lead\n"},  // U+00A0 is printable and not white space to YAML
    });
}

TEST(YAMLText, DoubleQuotedWhenPlainWouldReadAsAnotherType) {
    expectForms({
        {"", "key: \"\"\n"},
        {"1.05", "key: \"1.05\"\n"},
        {"~", "key: \"~\"\n"},
        {"null", "key: \"null\"\n"},
        {"NULL", "key: \"NULL\"\n"},
        {"True", "key: \"True\"\n"},
        {"FALSE", "key: \"FALSE\"\n"},
        {"y", "key: \"y\"\n"},
        {"N", "key: \"N\"\n"},
        {"yes", "key: \"yes\"\n"},
        {"Off", "key: \"Off\"\n"},
        {".inf", "key: \".inf\"\n"},
        {"-.Inf", "key: \"-.Inf\"\n"},
        {".NaN", "key: \".NaN\"\n"},
        {"<<", "key: \"<<\"\n"},
        {"-12", "key: \"-12\"\n"},
        {"0x1F", "key: \"0x1F\"\n"},
        {"0o17", "key: \"0o17\"\n"},
        {"0b101", "key: \"0b101\"\n"},
        {"017", "key: \"017\"\n"},
        {"1e5", "key: \"1e5\"\n"},
        {".5", "key: \".5\"\n"},
        {"-1.5e-3", "key: \"-1.5e-3\"\n"},
        {"1:30", "key: \"1:30\"\n"},
        {"2026-12-14", "key: \"2026-12-14\"\n"},
        {"2026-12-14T15:35:37Z", "key: \"2026-12-14T15:35:37Z\"\n"},
        {"2026-12-14t15:35:37.5+01:00", "key: \"2026-12-14t15:35:37.5+01:00\"\n"},
        {"2026-12-14 15:35:37.25", "key: \"2026-12-14 15:35:37.25\"\n"},
    });
}

// YAML 1.1 readers (python3-yaml's safe_load) type these too; written plain
// they would come back as numbers, dates or a failed load.
TEST(YAMLText, DoubleQuotedForYAML11Types) {
    expectForms({
        {"=", "key: \"=\"\n"},            // plain: safe_load fails
        {"1:30.5", "key: \"1:30.5\"\n"},  // plain: 90.5
        {"-0x1F", "key: \"-0x1F\"\n"},    // plain: -31
        {"1_000", "key: \"1_000\"\n"},    // plain: 1000
        {"0x_", "key: \"0x_\"\n"},        // plain: safe_load fails
        {"1.", "key: \"1.\"\n"},          // plain: 1.0
        {"2026-1-2T3:04:05", "key: \"2026-1-2T3:04:05\"\n"},
        {"2026-12-14T15:35:37", "key: \"2026-12-14T15:35:37\"\n"},
        {"2001-12-14 21:59:43 Z", "key: \"2001-12-14 21:59:43 Z\"\n"},
    });
}

// Ruby's Psych and npm's yaml in 1.1 mode read these as something else, or
// fail on them; quoted, every reader gives back the text.
TEST(YAMLText, DoubleQuotedForPsychAndYAML11Readers) {
    expectForms({
        {"::1", "key: \"::1\"\n"},  // Psych: the Symbol :":1", refused by safe_load
        {":x", "key: \":x\"\n"},
        {"::1 localhost", "key: \"::1 localhost\"\n"},
        {":\"x\"", "key: \":\\\"x\\\"\"\n"},
        {".", "key: \".\"\n"},  // npm yaml 1.1: NaN
        {"+.", "key: \"+.\"\n"},
        {"-.", "key: \"-.\"\n"},
        {".e+5", "key: \".e+5\"\n"},  // Psych: the whole load fails
        {"+.e+5", "key: \"+.e+5\"\n"},
        {"e5", "key: \"e5\"\n"},  // npm yaml 1.1: NaN
        {"E+5", "key: \"E+5\"\n"},
        {"._", "key: \"._\"\n"},
        {"FalSE", "key: \"FalSE\"\n"},  // Psych: false
        {"oN", "key: \"oN\"\n"},
        {"yEs", "key: \"yEs\"\n"},
        {"nO", "key: \"nO\"\n"},
        {"nUll", "key: \"nUll\"\n"},  // Psych: nil
        {".iNf", "key: \".iNf\"\n"},  // Psych: Infinity
        {"-.InF", "key: \"-.InF\"\n"},
        {".nAn", "key: \".nAn\"\n"},
        {"1,000", "key: \"1,000\"\n"},  // Psych: 1000
        {"1,2,3", "key: \"1,2,3\"\n"},  // Psych: 123
        {"1,000.5", "key: \"1,000.5\"\n"},
        {"0,7", "key: \"0,7\"\n"},
        {"0x,", "key: \"0x,\"\n"},                                    // Psych: the whole load fails
        {"-2001-12-14 21:59:43", "key: \"-2001-12-14 21:59:43\"\n"},  // Psych: a time
        {"2001-12-14 21:59:43 +100", "key: \"2001-12-14 21:59:43 +100\"\n"},
        {"2001-12-14 21:59:43+10:", "key: \"2001-12-14 21:59:43+10:\"\n"},
    });
}

TEST(YAMLText, ReadsAsNonTextOnlyForWholeTypedForms) {
    struct Case {
        std::string text;
        bool typed;
    };
    const Case cases[] = {
        {"0x", false},
        {"0x1G", false},
        {"1.2.3", false},
        {"8.8.8.8", false},
        {"1:60", false},
        {"12-14", false},
        {"2026-12-14T", false},
        {"2026-12-14T15:35", false},
        {"nullx", false},
        {"yes!", false},
        {"..", false},
        {"E+", false},
        {"-", false},
        {"+", false},
        {":", false},
        {"1e", false},
        {"-2026-12-14", false},
        {"2026-12-14 15:35:37 +1:0", false},
        {"2026-12-14 15:35:37 +12345", false},
        {"2026-12-14 15:35:37 +100:00", false},
        {"8.8.8.8,1.1.1.1", false},
        {",", false},
        {"x1_000", false},
        {"2026-12-14 15:35:37 CET", false},
        {"inf", false},
        {"On", true},
        {"tRUE", true},
        {"Y", true},
        {"~", true},
        {"+.nan", true},
        {"-.NaN", true},
        {"1_.e+5", true},
        {"-e5", true},
        {"1,", true},
        {"0b1,0", true},
        {"2001-12-14t21:59:43-0530", true},
        {"+2001-12-14 21:59:43.5", true},
        {"_1", true},
        {"1__2", true},
        {"0.", true},
        {"-.5", true},
        {"190:20:30", true},
        {"1:2:3.5", true},
        {"+12", true},
        {"09", true},
        {"0b_", true},
        {"2026-12-14 1:02:03 -05:00", true},
    };
    for (const auto& c : cases) EXPECT_EQ(readsAsNonText(c.text), c.typed) << c.text;
}

TEST(YAMLText, SingleQuotedWhenPlainIsRefused) {
    expectForms({
        {"  indented line", "key: '  indented line'\n"},
        {"trailing ", "key: 'trailing '\n"},
        {"Ethernet adapter Ethernet:", "key: 'Ethernet adapter Ethernet:'\n"},
        {"a: b", "key: 'a: b'\n"},
        {"- x", "key: '- x'\n"},
        {"-", "key: '-'\n"},
        {"? x", "key: '? x'\n"},
        {":", "key: ':'\n"},
        {"#x", "key: '#x'\n"},
        {"a #b", "key: 'a #b'\n"},
        {"---x", "key: '---x'\n"},
        {"...", "key: '...'\n"},
        {"[x]", "key: '[x]'\n"},
        {"@x", "key: '@x'\n"},
        {"`x", "key: '`x'\n"},
        {"%x", "key: '%x'\n"},
        {"it's: x", "key: 'it''s: x'\n"},
        {"\"q\" \\", "key: '\"q\" \\'\n"},
    });
}

TEST(YAMLText, DoubleQuotedWithEscapes) {
    expectForms({
        {"a\tb", "key: \"a\\tb\"\n"},
        {"line\r\nnext\r\n", "key: \"line\\r\\nnext\\r\\n\"\n"},
        {"a \nb", "key: \"a \\nb\"\n"},  // a space before a line break refuses the literal form
        {"a\nb ", "key: \"a\\nb \"\n"},
        {"\t\"\\", "key: \"\\t\\\"\\\\\"\n"},
        {std::string("\0\a\b\v\f\x1b", 6), "key: \"\\0\\a\\b\\v\\f\\e\"\n"},
        {"\x01\x7f", "key: \"\\x01\\x7F\"\n"},
        {"\xC2\x85", "key: \"\\N\"\n"},
        {"\xC2\x9F", "key: \"\\x9F\"\n"},
        {"\xEF\xBB\xBFtext", "key: \"\\uFEFFtext\"\n"},
        {"\xEF\xBF\xBE", "key: \"\\uFFFE\"\n"},
        {"\xF0\x9F\x98\x80", "key: \"\\U0001F600\"\n"},
        // U+2028 and U+2029 break lines for YAML 1.1 readers; written as they
        // are (plain, quoted or in a block) they change the text or the load.
        {"x\xE2\x80\xA8y", "key: \"x\\Ly\"\n"},  // as a plain scalar it would read back as "x y"
        {"a\xE2\x80\xA9\nb", "key: \"a\\P\\nb\"\n"},
    });
}

TEST(YAMLText, LiteralBlockHeaders) {
    expectForms({
        {"a\nb", "key: |-\n    a\n    b\n"},
        {"a\nb\n", "key: |\n    a\n    b\n"},
        {"a\n\n", "key: |+\n    a\n\n"},
        {"\n", "key: |4+\n\n"},
        {" a\nb", "key: |4-\n     a\n    b\n"},
        {"\na", "key: |4-\n\n    a\n"},
        {"a\n\n\nb\n", "key: |\n    a\n\n\n    b\n"},
        {"a\tb\n\tc\n", "key: |\n    a\tb\n    \tc\n"},  // tabs inside keep the block form
        {"# not a comment\n--- x\n", "key: |\n    # not a comment\n    --- x\n"},
        // A leading tab needs the indicator: without it readers refuse the block.
        {"\tx\ny", "key: |4-\n    \tx\n    y\n"},  // with a bare |- libyaml refuses it
    });
}

TEST(YAMLText, BinaryForTextThatIsNotUTF8) {
    std::string latin1 =
        "Verbindungsspezifisches DNS-Suffix: fritz.box \xE4\xF6\xFC\xDF\xDF";  // 51 bytes: 68
                                                                               // base64 chars
    std::string longer = latin1 + "\xDF";  // 52 bytes: 72 chars, so a block of 70 + 2
    expectForms({
        {"\xFF\xFE", "key: !!binary //4=\n"},
        {"\xC0\xAF", "key: !!binary wK8=\n"},
        {latin1, "key: !!binary " + base64Encode(latin1) + "\n"},
        {longer, "key: !!binary |\n    " + base64Encode(longer).substr(0, 70) + "\n    " +
                     base64Encode(longer).substr(70) + "\n"},
    });
    EXPECT_EQ(base64Encode(latin1).size(), 68u);
}

TEST(YAMLText, Base64) {
    struct Case {
        std::string bytes, encoded;
    };
    const Case cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"\xFF\xEF\xBE", "/+++"},
                          {std::string("\0\0", 2), "AAA="}};
    for (const auto& c : cases) EXPECT_EQ(base64Encode(c.bytes), c.encoded);
}

TEST(YAMLText, StrictUTF8) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"ascii", true},
        {"\xC3\xA9", true},           // é
        {"\xED\x9F\xBF", true},       // U+D7FF, last before the surrogates
        {"\xEE\x80\x80", true},       // U+E000, first after them
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC0\xAF", false},          // overlong '/'
        {"\xC1\xBF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong, three bytes
        {"\xF0\x80\x80\xAF", false},  // overlong, four bytes
        {"\xED\xA0\x80", false},      // U+D800 surrogate
        {"\xED\xBF\xBF", false},      // U+DFFF surrogate
        {"\xF4\x90\x80\x80", false},  // U+110000
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\x80", false},  // stray continuation byte
        {"\xC3", false},  // cut short
        {"\xE2\x82", false},
        {"a\xC3(", false},  // bad continuation byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(validUTF8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace velkaro::yaml
