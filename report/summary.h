// The summary rules: judge the filled record into a status, issues and positives.
#pragma once

#include <string>
#include <vector>

#include "report/records.h"

namespace velkaro {

/// Applies the eleven summary rules in order and sets the status last. Reads
/// only `diag`; the same record always gives the same summary.
Summary collectSummary(const Diagnostics& diag);

/// "primary=...; connection=...; search=..." with the parts that have values,
/// or empty text.
std::string summarizeDNSSuffixes(const DNSSuffixInfo& info);

struct ProxyDetection {
    bool proxyDetected = false;
    /// The detected settings joined with "; ".
    std::string proxyDesc;
    /// Collector failures, WinHTTP's first.
    std::vector<std::string> proxyErrs;
};

/// Decides from the three proxy views whether a proxy is in use.
ProxyDetection proxyDetection(const ProxyInfo& proxy);

}  // namespace velkaro
