// VPN-like and virtualization adapters, sorted by keywords out of the
// `ipconfig /all` lines.
#pragma once

#include <string>
#include <vector>

#include "report/records.h"

namespace velkaro {

struct AdapterClassification {
    std::vector<AdapterInfo> vpnLike;
    std::vector<AdapterInfo> virt;
};

/// Appends `adapter` to each list whose keywords its name or description
/// holds (letter case ignored): the rule both readings of the adapters share.
void classifyAdapter(const AdapterInfo& adapter, AdapterClassification& lists);

/// Walks the ipconfig lines adapter by adapter and lists those whose name or
/// description holds a VPN or a virtual-switch keyword (an adapter can be in
/// both lists). Never fails.
AdapterClassification classifyAdaptersFromIPConfig(const LineList& lines);

}  // namespace velkaro
