// Seeded random report records for the writer's round-trip tests, and the
// values a YAML reader must give back for them.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "report/records.h"

namespace velkaro::test {

/// A random text mixing what makes YAML writers go wrong: control
/// characters, CR, tabs, leading spaces and line breaks, runs of empty lines,
/// tab-only lines, U+0085/2028/2029/FEFF, characters above U+FFFF, invalid
/// UTF-8, and words a reader would type (yes, ~, =, 0x1F, 1:30.5, dates...).
std::string randomText(std::mt19937_64& rng);

/// Whole texts that readers would type if written plain, and near misses
/// that must stay plain; `randomText` draws from them too.
const std::vector<std::string>& lookAlikes();

/// A record with every field set. With `uniform`, every text (list entries
/// included) is `text`, so that one text is tried in every position;
/// otherwise each text is drawn anew and marked fields are sometimes empty.
Diagnostics randomDiagnostics(std::mt19937_64& rng, bool uniform, const std::string& text = {});

/// What a reader gives back for one value of the report.
struct ExpectedNode {
    enum class Kind { Text, Bool, Int, Time, List, Map };
    Kind kind = Kind::Text;
    std::string text;  // Text: the bytes
    bool boolean = false;
    int64_t integer = 0;  // Int; Time: nanoseconds since 1970
    TimePoint time{};
    std::vector<ExpectedNode> items;
    std::vector<std::pair<std::string, ExpectedNode>> fields;
};

/// The tree a reader must give back for `diag`, keys in report order and
/// left-out keys absent.
ExpectedNode expectedTree(const Diagnostics& diag);

/// The tree as JSON for the reader checkers: texts as strings, or
/// {"$bytes_hex": "..."} when not UTF-8; integers as {"$int": "digits"};
/// times as {"$time_ns": "digits"}.
std::string toJSON(const ExpectedNode& node);

}  // namespace velkaro::test
