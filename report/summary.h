// The summary rules: judge the filled record into a status, issues and positives.
#pragma once

#include <string>
#include <vector>

#include "report/records.h"

namespace velkaro {

Summary collectSummary(const Diagnostics& diag);

/// "primary=...; connection=...; search=..." or empty text.
std::string summarizeDNSSuffixes(const DNSSuffixInfo& info);

struct ProxyDetection {
    bool proxyDetected = false;
    std::string proxyDesc;
    std::vector<std::string> proxyErrs;
};

ProxyDetection proxyDetection(const ProxyInfo& proxy);

}  // namespace velkaro
