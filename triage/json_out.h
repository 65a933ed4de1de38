// JSON output: nlohmann/json with keys in the order they were set.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velkaro::triage {

using JSON = nlohmann::ordered_json;

/// The document indented by two spaces, with a final line feed. Texts are
/// UTF-8; a byte that is not becomes U+FFFD.
inline std::string dumpJSON(const JSON& doc) {
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace velkaro::triage
