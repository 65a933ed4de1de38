// DNS suffix data from `ipconfig /all`: primary suffix, connection-specific
// suffixes, the search list and the DHCP settings, pooled over all adapters.
#pragma once

#include <string_view>

#include "report/records.h"

namespace velkaro {

/// Reads the suffix settings from the raw ipconfig text. Never fails; a line
/// too long to read stops the reading and shows in ParseError.
DNSSuffixInfo parseDNSSuffixes(std::string_view ipconfigOutput);

}  // namespace velkaro
