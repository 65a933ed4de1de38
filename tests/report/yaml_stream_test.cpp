/*
 * Checks that spacing a report piece by piece gives the same bytes as spacing it in one go,
 * wherever the cuts fall. One set of tests feeds `yaml::Spacing` directly, with
 * `formatYAMLWithSpacing` as the reference; the last compares the joined pieces of `streamReport`
 * with `renderReport`. The inputs lean towards very long lines, where a decision on spacing has to
 * be made before the line's end has arrived. One test also looks at how much has been passed on
 * while a line is still open.
 */
#include "report/yaml_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "report/yaml_writer.h"
#include "yaml_random_records.h"

namespace velkaro {
namespace {

// The spaced text of `text` fed to the spacing in pieces of `piece` bytes.
std::string spacedInPieces(std::string_view text, size_t piece) {
    // With no callback given, the output gathers inside and `take` hands it over, after `finish`
    // has marked the end of the input. `substr` shortens the last piece; `piece` must not be 0, or
    // the loop would not advance.
    yaml::Spacing spacing;
    for (size_t i = 0; i < text.size(); i += piece) spacing.feed(text.substr(i, piece));
    spacing.finish();
    return spacing.take();
}

std::string streamed(const Diagnostics& d) {
    std::string text;
    size_t pieces = 0;
    streamReport(d, [&](std::string_view piece) {
        text += piece;
        ++pieces;
    });
    // Without this, a report that never reached the callback would show up only as an empty text.
    EXPECT_GT(pieces, 0u);
    return text;
}

// Repeats whole units until at least `bytes` are reached, so the result may run over by part of a
// unit. `unit` must not be empty, or the loop would not end.
std::string repeated(std::string_view unit, size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += unit;
    return s;
}

// Lines long enough to be decided from their start, in every place where
// their end could still change how they are spaced.
TEST(YAMLSpacingInPieces, SameAsAllAtOnceForLongLines) {
    const std::string big = repeated("Reply from 127.0.0.1: bytes=32", 150000);
    const std::string noColon = repeated("Reply from 127.0.0.1 bytes=32 ", 150000);
    // 70000 is more than the piece sizes around 65536 used below, so such a line is cut at least
    // once at those sizes.
    const std::string blanks(70000, ' ');
    const std::string word(70000, 'k');
    const std::string dashes = repeated("- ", 70000);
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"keys at each depth", "a: 1\nkey: " + big + "\n  sub: " + big + "\n    deep: " + big +
                                   "\n      deeper: " + big + "\nb: 2\n"},
        {"a key late in the line", "a: 1\n  " + noColon + ": x\n  b: 2\n"},
        {"no key at all", "a: 1\n" + noColon + "\n  " + noColon + "\nb: 2\n"},
        {"agent, then blanks", "x: 1\nagent:" + blanks + "\n    name: q\n    b: 2\ny: 3\n"},
        {"agent, then a value", "x: 1\nagent: " + big + "\n    name: q\n"},
        {"the first line long", big + ": 1\nb: 2\n"},
        {"blank lines", "a: 1\n" + blanks + "\n" + blanks + "\t\n b: 2\n"},
        {"blanks before a key", "a: 1\n" + blanks + "k: v\nb: 2\n"},
        {"dashes", "a:\n    " + dashes + "|\n      x\n    - y\n"},
        {"dashes, then a header", "a:\n    " + dashes + "\n" + dashes + "|-\n  x\nb: 1\n"},
        {"a dash, then blanks", "a:\n    -" + blanks + "\n    k: 1\n"},
        {"a long key opening a block", "a: 1\n" + word + ": |\n  " + big + "\n\n  x\nb: 2\n"},
        {"a long key then a long value", "a: 1\n" + word + ": " + big + "\nb: 2\n"},
        {"a block of long lines",
         "a: |\n    " + big + "\n" + blanks + "\n\n    " + big + "\n  b: 1\nc: 2\n"},
        {"a block of blank lines", "a: |2\n" + blanks + "\n   x\nb: 1\n"},
        {"a block set by a long line", "a: |\n" + blanks + "x\n" + blanks + "y\n b: 1\n"},
        {"no final line feed", "a: 1\nb: " + big},
        {"a final long blank line", "a: 1\n" + blanks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string whole = formatYAMLWithSpacing(c.text);
        // One byte at a time cuts at every possible place, the sizes around 65536 put the cut just
        // before, at and after that length, and the text's own size feeds everything in a single
        // call.
        for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65535}, size_t{65536},
                             size_t{65537}, size_t{200000}, c.text.size()}) {
            ASSERT_EQ(spacedInPieces(c.text, piece), whole) << "pieces of " << piece;
        }
    }
}

// A long line is not held until its end: once its start decides its
// spacing, the rest passes on.
TEST(YAMLSpacingInPieces, PassesALongLineOnBeforeItEnds) {
    std::string written;
    yaml::Spacing spacing([&](std::string_view piece) { written += piece; });
    spacing.feed("a: 1\nkey: ");
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 48; ++i) spacing.feed(chunk);
    // 48 chunks of 64 KiB make 3 MiB, and no line feed has come yet. At least 2 MiB must already
    // be out, so at most about 1 MiB may be held back.
    EXPECT_GE(written.size(), size_t{2} << 20);
    spacing.feed("\nb: 2\n");
    spacing.finish();
    EXPECT_EQ(written, "a: 1\n\nkey: " + std::string(48 * chunk.size(), 'x') + "\n\nb: 2\n");
}

// The streamed report is the very text renderReport gives, for random
// records and for records whose every text is long.
TEST(StreamReport, SameAsRenderReport) {
    std::mt19937_64 rng(2512);
    for (int i = 0; i < 100; ++i) {
        const bool uniform = i % 2 == 0;
        Diagnostics d = test::randomDiagnostics(rng, uniform, uniform ? test::randomText(rng) : "");
        const std::string whole = renderReport(d);
        ASSERT_EQ(streamed(d), whole) << "report " << i;
        const std::string rendered = renderYAML(d);
        // Ties the three ways together: `renderYAML` spaced in pieces of 1 to 300 bytes must equal
        // `renderReport`. The size comes from the same generator as the records, so dropping this
        // draw changes every later record.
        ASSERT_EQ(spacedInPieces(rendered, 1 + rng() % 300), whole) << "report " << i;
    }
    // The texts reach different written forms: CR needs double quotes, "y\n" and "key: value\n"
    // suit literal blocks, a leading space needs an indentation indicator, and bytes that are not
    // UTF-8 become base64. The "- |" lines look like block headers but are content.
    const std::string longTexts[] = {
        repeated("Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\r\n", 70000),
        repeated("y\n", 70000),
        std::string(70000, 'x'),
        repeated("key: value\n", 70000),
        repeated(" indented\n\n", 70000),
        repeated("\xff\xfe binary", 70000),
        repeated("- |\n", 70000),
        repeated(test::randomText(rng), 70000),
    };
    for (const auto& text : longTexts) {
        Diagnostics d = test::randomDiagnostics(rng, true, text);
        // Only the first 40 bytes are shown, as the whole text would swamp the message.
        ASSERT_EQ(streamed(d), renderReport(d)) << text.substr(0, 40);
    }
}

}  // namespace
}  // namespace velkaro
