// DNS suffix data from `ipconfig /all`: primary suffix, connection-specific
// suffixes, the search list and the DHCP settings, pooled over all adapters.
#pragma once

#include <optional>
#include <string_view>

#include "report/records.h"

namespace velkaro {

/// Reads the suffix settings from the raw ipconfig text. Never fails; a line
/// too long to read stops the reading and shows in ParseError.
DNSSuffixInfo parseDNSSuffixes(std::string_view ipconfigOutput);

/// If the trimmed `line` begins with `label` (letter case ignored), followed
/// only by white space and dot leaders up to a colon, the text after that
/// colon; otherwise nothing.
std::optional<std::string_view> matchSettingLabel(std::string_view line, std::string_view label);

}  // namespace velkaro
