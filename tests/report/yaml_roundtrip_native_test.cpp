// Reports read back with libyaml and compared value for value with the
// record they came from.
#include <gtest/gtest.h>
#include <yaml.h>

#include <memory>
#include <optional>
#include <random>
#include <string>

#include "report/yaml_scalar.h"
#include "report/yaml_writer.h"
#include "yaml_random_records.h"
#include "yaml_tree_kit.h"

namespace velkaro {
namespace {

using test::compareTree;
using test::Reader;

std::string show(const std::string& s) { return testing::PrintToString(s); }

// True when `spaced` is `rendered` with empty lines added and nothing else.
bool onlyEmptyLinesAdded(const std::string& rendered, const std::string& spaced) {
    // Splits at each line feed and keeps what follows the last one, so "a\n" gives "a" and "", and
    // an empty text gives one empty line. The views point into the argument, which must outlive
    // them.
    auto lines = [](const std::string& s) {
        std::vector<std::string_view> v;
        size_t start = 0;
        for (size_t end; (end = s.find('\n', start)) != std::string::npos; start = end + 1)
            v.push_back(std::string_view(s).substr(start, end - start));
        v.push_back(std::string_view(s).substr(start));
        return v;
    };
    // `i` counts the lines of `rendered` matched so far. With "a\nb" against "a\n\nb", "a"
    // matches, the empty line is passed over as added, "b" matches, and `i` ends at 2. An empty
    // line that `rendered` has at this point is matched first and only a surplus one counts as
    // added.
    auto r = lines(rendered), s = lines(spaced);
    size_t i = 0;
    for (std::string_view line : s) {
        if (i < r.size() && line == r[i])
            ++i;
        else if (!line.empty())
            return false;
    }
    // Lines of `rendered` left unmatched mean the spacing dropped or changed something.
    return i == r.size();
}

// Writes `count` records drawn from `seed`, spaces them, reads them back and compares. The fixed
// seed makes a failing record number reproducible, and the run ends after five failures to keep
// the output readable.
void roundTrip(uint64_t seed, int count, bool uniform) {
    std::mt19937_64 rng(seed);
    int failures = 0;
    for (int i = 0; i < count && failures < 5; ++i) {
        std::string text = uniform ? test::randomText(rng) : "";
        Diagnostics d = test::randomDiagnostics(rng, uniform, text);
        std::string rendered = renderYAML(d);
        std::string spaced = formatYAMLWithSpacing(rendered);
        std::string where = "record " + std::to_string(i) + (uniform ? " text " + show(text) : "");
        // Checked before parsing, since a reader may ignore a change in the line structure that
        // still gives the same values.
        if (!onlyEmptyLinesAdded(rendered, spaced)) {
            ADD_FAILURE() << where << ": spacing changed more than empty lines\n" << spaced;
            ++failures;
            continue;
        }
        std::string error;
        auto doc = Reader(spaced).document(error);
        std::string diff = doc ? compareTree(test::expectedTree(d), *doc, "") : "libyaml: " + error;
        if (!diff.empty()) {
            ADD_FAILURE() << where << ": " << diff << "\n" << spaced;
            ++failures;
        }
    }
}

// The oracle the round trips hold the writer to.
TEST(TypedPlainScalar, Table) {
    // `typed` is the answer of `typedPlainScalar`, which is narrower than the writer's own rule:
    // "1:30.5" and "2001-12-14" are false here, though the writer quotes them for YAML 1.1
    // readers.
    const struct {
        const char* text;
        bool typed;
    } cases[] = {
        {"", true},       {"~", true},       {"null", true},      {"NULL", true},
        {"True", true},   {"no", true},      {"OFF", true},       {"<<", true},
        {"=", true},      {"12", true},      {"-7", true},        {"+0", true},
        {"0o17", true},   {"0x1F", true},    {"1.5", true},       {".5", true},
        {"5.", true},     {"1e9", true},     {"-2.5E-3", true},   {"+.inf", true},
        {".NaN", true},   {"0o8", false},    {"0x", false},       {".", false},
        {"-", false},     {"1e", false},     {"1.2.3", false},    {"+.nan", false},
        {"nulls", false}, {"1:30.5", false}, {"10.0.0.1", false}, {"2001-12-14", false},
        {"yes!", false},
    };
    for (const auto& c : cases) EXPECT_EQ(test::typedPlainScalar(c.text), c.typed) << c.text;
}

TEST(YAMLRoundTrip, EachTextInEveryPosition) { roundTrip(20261214, 2000, true); }

TEST(YAMLRoundTrip, MixedRecords) { roundTrip(1797262537, 2000, false); }

TEST(YAMLRoundTrip, SampleShapedTextsAtEveryColumn) {
    // Texts whose form depends on where they stand; the same record layout as
    // the random tests, every position holding the text.
    const std::string texts[] = {
        " x\ny",
        "\tx\ny",
        "\n\nx\n\n",
        "\n",
        "x\n\n\n\ty\n",
        "\xE2\x80\xA8",
        "a\xE2\x80\xA9\nb",
        "\xC2\x85",
        "\xEF\xBB\xBF",
        "=",
        "1:30.5",
        "2001-12-14 21:59:43 Z",
        std::string(200, '\xFF'),
    };
    std::mt19937_64 rng(7);
    for (const auto& t : texts) {
        Diagnostics d = test::randomDiagnostics(rng, true, t);
        std::string error;
        // The parser reads straight from the formatted text, a temporary that lives until this
        // statement ends. The tree holds its own strings and can be used afterwards.
        auto doc = Reader(formatYAMLWithSpacing(renderYAML(d))).document(error);
        // Has to stop the test, because the next line dereferences `doc`; a mere difference in
        // values lets the remaining texts run.
        ASSERT_TRUE(doc) << show(t) << ": " << error;
        EXPECT_EQ(compareTree(test::expectedTree(d), *doc, ""), "") << show(t);
    }
}

}  // namespace
}  // namespace velkaro
