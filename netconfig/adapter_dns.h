// DNS servers per adapter block of `ipconfig /all`.
#pragma once

#include <string_view>
#include <vector>

#include "report/records.h"

namespace velkaro {

/// One entry per adapter header, in order, with the block's DNS servers as
/// canonical addresses (first occurrences only). Never fails.
std::vector<AdapterDNS> parseAdapterDNS(std::string_view ipconfigOutput);

/// Marks the adapters whose servers differ, as a set, from those of the first
/// adapter that has any. Adapters without servers are never marked.
void markDifferentFromPrimary(std::vector<AdapterDNS>& adapters);

}  // namespace velkaro
