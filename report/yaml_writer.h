// Renders the Diagnostics record as the report's YAML text, spaces it for
// reading, and writes the file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "report/records.h"

namespace velkaro {

/// The record as one block-style YAML document (before spacing).
std::string renderYAML(const Diagnostics& diag);

/// RFC 3339 in UTC, e.g. 2026-12-14T15:35:37.1234567Z: the fraction of the
/// second to at most nine digits, trailing zeros dropped, none when zero.
std::string formatRFC3339(TimePoint t);

/// Adds the empty lines that separate sections; a text-only step. Lines of
/// literal blocks are copied unchanged.
std::string formatYAMLWithSpacing(std::string_view yamlStr);

/// The report file's whole text: the record rendered, then spaced.
std::string renderReport(const Diagnostics& diag);

/// renderReport's text handed to `write` in pieces, in order, as it is made:
/// neither the rendered nor the spaced text is ever held whole.
void streamReport(const Diagnostics& diag, const std::function<void(std::string_view)>& write);

/// Renders, spaces and writes the report to `path` (created or truncated). Returns the error text
/// of the step that failed, or nullopt on success.
std::optional<std::string> writeYAML(const std::string& path, const Diagnostics& diag);

}  // namespace velkaro
