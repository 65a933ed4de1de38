// The resolver targets of the DNS, agent and TLS stages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/records.h"

namespace velkaro {

/// Parses "address=servername,..." into targets.
std::vector<resolverTarget> parseResolverTargets(std::string_view targetsOption);

}  // namespace velkaro
