#include "report/summary.h"

namespace velkaro {

// Placeholders until the rules land.
Summary collectSummary(const Diagnostics&) { return Summary{"ok", {}, {}}; }
std::string summarizeDNSSuffixes(const DNSSuffixInfo&) { return {}; }
ProxyDetection proxyDetection(const ProxyInfo&) { return {}; }

}  // namespace velkaro
