// The block form reader against libyaml: on every text it takes, the same
// events with the same values and marks; what it does not take (anything
// outside the collector's own form) it declines, so that libyaml reads it.
#include "triage/report_events.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "report/yaml_writer.h"
#include "test_support.h"
#include "yaml_events_compare.h"
#include "yaml_random_records.h"

namespace velkaro::triage {
namespace {

TEST(ReportEvents, SameEventsAsLibyamlOrDeclined) {
    struct Case {
        const char* name;
        std::string text;
        bool taken;
    };
    const Case cases[] = {
        {"keys and plain texts", "a: 1\nb: two words\n", true},
        {"blank lines between keys", "a: 1\n\n\n    \nb: 2\n", true},
        {"nested mapping", "a:\n    b: 1\n    c:\n        d: x\ne: y\n", true},
        {"list of texts", "a:\n    - x\n    - 'y z'\n    - \"w\"\nb: 1\n", true},
        {"list of mappings", "a:\n    - n: 1\n      m: 2\n    - n: 3\nb: 1\n", true},
        {"list in a list entry's mapping", "a:\n    - n:\n        - 1\n      m: 2\n", true},
        {"empty flow list and mapping", "a: []\nb: {}\nc:\n    - []\n", true},
        {"negative number", "a: -1\n", true},
        {"trailing spaces", "a: x   \nb: 'y'  \n", true},
        {"no final line feed", "a: 1\nb: last", true},
        {"CR LF line ends", "a: 1\r\nb:\r\n    - x\r\n\r\nc: 'y'\r\n", true},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "a: 1\nb: 2\n",
         true},
        {"UTF-8 texts and columns", "a: \xC3\xA4\xC3\xB6 x\nb:\n    - \xE2\x82\xAC: no\n", false},
        {"UTF-8 plain text", "a: \xC3\xA4\xC3\xB6 x\nb: 1\n", true},
        {"UTF-8 before a value", "\xC3\xA4: 1\n", false},
        {"UTF-8 in a quoted text, then a mapping", "a: 'x\xC3\xA4'\nb:\n    c: 1\n", true},
        {"single-quoted with quotes", "a: 'it''s ''quoted'''\n", true},
        {"double-quoted escapes",
         "a: \"\\r\\n\\t\\\\\\\"\\0\\a\\b\\v\\f\\e\\ \\N\\_\\L\\P\\x41\\u00e4\\U0001F600\"\n",
         true},
        {"tab inside quotes", "a: 'x\ty'\nb: \"\tz\"\n", true},
        {"hash inside quotes", "a: 'x #2'\n", true},
        {"plain text with a colon inside", "a: fe80::1%12\nb: http://x\n", true},
        // Declined: libyaml reads these (or refuses them) as it always did.
        {"empty text", "", false},
        {"only blank lines", "\n\n  \n", false},
        {"comment line", "a: 1\n# note\n", false},
        {"comment after a value", "a: 1 # note\n", false},
        {"document marker", "---\na: 1\n", false},
        {"second document", "a: 1\n---\nb: 2\n", false},
        {"empty value", "a:\nb: 1\n", false},
        {"empty value at the end", "a: 1\nb:\n", false},
        {"list at the key's indentation", "a:\n- x\n", false},
        {"plain text over two lines", "a: x\n    y\n", false},
        {"quoted text over two lines", "a: 'x\n    y'\n", false},
        {"escaped line break", "a: \"x\\\n    y\"\n", false},
        {"block text", "a: |\n    x\n", false},
        {"anchor", "a: &x 1\n", false},
        {"alias", "a: *x\n", false},
        {"tag", "a: !!binary aGk=\n", false},
        {"flow list with entries", "a: [1, 2]\n", false},
        {"quoted key", "'a': 1\n", false},
        {"key and value with a colon", "a: b: c\n", false},
        {"tab indentation", "a:\n\tb: 1\n", false},
        {"tab after the colon", "a:\t1\n", false},
        {"indented first key", "  a: 1\n", false},
        {"uneven indentation", "a:\n    b: 1\n   c: 2\n", false},
        {"deeper line after a value", "a:\n    b: 1\n      c: 2\n", false},
        {"lone carriage return", "a: 1\rb: 2\n", false},
        {"control character", "a: x\x01y\n", false},
        // Characters checked eight at a time: each kind anywhere in a block.
        {"control character in a long text", "a: 'abcdefghijklmno\x01pq'\n", false},
        {"DEL in a long text", "a: 'abcdefgh\x7Fijklmnop'\n", false},
        {"escape character in a long text", "abcdefgh: \"ijklmn\x1Bop\"\n", false},
        {"UTF-8 inside a long text", "a: 'abcdefghijk\xC3\xA4lmnopqrstu'\nb: 1\n", true},
        {"invalid UTF-8", "a: 'x\xC3('\n", false},
        {"line separator", "a: 'x\xE2\x80\xA8y'\n", false},
        {"unknown escape", "a: \"\\q\"\n", false},
        {"surrogate escape", "a: \"\\ud800\"\n", false},
        {"text after the closing quote", "a: 'x' y\n", false},
        {"empty list entry", "a:\n    -\n    - x\n", false},
        {"nested list entry", "a:\n    - - x\n", false},
        {"indicator first", "a: @x\n", false},
    };
    for (const Case& c : cases) {
        bool taken = false;
        EXPECT_EQ(test::blockEventsDifference(c.text, &taken), "") << c.name;
        EXPECT_EQ(taken, c.taken) << c.name;
    }
}

// A text of more events than the caller holds at once is left to libyaml.
TEST(ReportEvents, DeclinedPastTheEventLimit) {
    const std::string text = "a:\n    - 1\n    - 2\n    - 3\n    - 4\n";
    ReportEvents out;
    EXPECT_TRUE(blockReportEvents(text, out));
    EXPECT_EQ(out.events.size(), 13u);
    EXPECT_FALSE(blockReportEvents(text, out, 4));
    EXPECT_TRUE(out.events.empty());
}

// The collector-made reports are read without libyaml, and every cut of one
// (an upload cut short) either reads to libyaml's events or is left to it.
TEST(ReportEvents, CollectorReportsAndTheirCuts) {
    for (const char* folder : {"reports", "reports/rules"}) {
        for (const auto& entry : std::filesystem::directory_iterator(test::testdataPath(folder))) {
            if (entry.path().extension() != ".yaml") continue;
            const std::string text = test::readFileBytes(entry.path());
            const std::string name = entry.path().filename().string();
            bool taken = false;
            EXPECT_EQ(test::blockEventsDifference(text, &taken), "") << name;
            if (name.find("-cut") == std::string::npos) {
                EXPECT_TRUE(taken) << name;
            }
            if (name != "healthy.yaml" && name != "german.yaml" && name != "version-1.04.yaml")
                continue;
            for (size_t cut = 0; cut < text.size(); ++cut) {
                // Every line end, and a scattering of places inside lines.
                if (text[cut] != '\n' && cut % 41 != 0) continue;
                EXPECT_EQ(test::blockEventsDifference(text.substr(0, cut)), "")
                    << name << " cut at " << cut;
            }
        }
    }
}

// What the writer writes of random records, odd texts included.
TEST(ReportEvents, WriterOutput) {
    std::mt19937_64 rng(20261218);
    int taken = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string text = test::randomText(rng);
        const std::string yaml =
            formatYAMLWithSpacing(renderYAML(test::randomDiagnostics(rng, i % 2 == 0, text)));
        bool took = false;
        ASSERT_EQ(test::blockEventsDifference(yaml, &took), "") << yaml;
        taken += took;
    }
    // Texts over several lines are written as block texts, which libyaml
    // reads; the rest must not all be declined, or this compares nothing.
    EXPECT_GT(taken, 20) << taken;
}

}  // namespace
}  // namespace velkaro::triage
