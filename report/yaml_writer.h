// Renders the Diagnostics record as the report's YAML text, spaces it for
// reading, and writes the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "report/records.h"

namespace velkaro {

/// The record as one block-style YAML document (before spacing).
std::string renderYAML(const Diagnostics& diag);

/// Adds the empty lines that separate sections; a text-only step.
std::string formatYAMLWithSpacing(std::string_view yamlStr);

/// Renders, spaces and writes the report to `path`. Returns the error text of
/// the step that failed, or nullopt on success.
std::optional<std::string> writeYAML(const std::string& path, const Diagnostics& diag);

}  // namespace velkaro
