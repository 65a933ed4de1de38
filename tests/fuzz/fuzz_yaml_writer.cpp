// The report writer: a random record (the input's first byte picks whether
// one text, the rest of the input, fills every text field; the next eight
// seed the rest), rendered and spaced, read back with libyaml: every value
// must come back as it was, texts that are not UTF-8 as !!binary, and no
// plain text may read as a typed value.
#include <yaml.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "report/yaml_scalar.h"
#include "report/yaml_stream.h"
#include "report/yaml_writer.h"
#include "yaml_random_records.h"
#include "yaml_tree_kit.h"

using namespace velkaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    const bool uniform = (data[0] & 1) != 0;
    uint64_t seed = 0;
    std::memcpy(&seed, data + 1, sizeof seed);
    const std::string text(fuzz::asText(data + 9, size - 9));

    std::mt19937_64 rng(seed);
    const Diagnostics d = test::randomDiagnostics(rng, uniform, text);
    const std::string rendered = renderYAML(d);
    const std::string spaced = formatYAMLWithSpacing(rendered);
    // Streamed, and spaced in pieces cut anywhere, the report is the same text.
    std::string streamed;
    streamReport(d, [&](std::string_view piece) { streamed += piece; });
    FUZZ_CHECK(streamed == spaced, streamed + "\n----\n" + spaced);
    yaml::Spacing spacing;
    const size_t piece = 1 + seed % 97;
    for (size_t i = 0; i < rendered.size(); i += piece)
        spacing.feed(std::string_view(rendered).substr(i, piece));
    spacing.finish();
    FUZZ_CHECK(spacing.take() == spaced, "spaced in pieces of " + std::to_string(piece));
    std::string error;
    std::optional<test::Node> doc = test::Reader(spaced).document(error);
    FUZZ_CHECK(doc.has_value(), error + "\n" + spaced);
    const std::string diff = test::compareTree(test::expectedTree(d), *doc, "");
    FUZZ_CHECK(diff.empty(), diff + "\n" + spaced);
    return 0;
}
