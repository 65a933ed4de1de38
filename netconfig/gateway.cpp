#include "netconfig/gateway.h"

#include "util/lines.h"
#include "util/text.h"

namespace velkaro {

std::string sanitizeGateway(std::string_view val) {
    auto fields = splitAtWhiteSpace(val);
    if (fields.empty()) return {};
    std::string_view first = fields.front();
    // parseIP strips brackets; a bracketed gateway is not an address here.
    if (first.find_first_of("[]") != std::string_view::npos) return {};
    std::string ip = parseIP(first);
    if (ip.empty()) return {};
    IPCategory cat = ipCategory(ip);
    if (cat.isUnspecified || cat.isLoopback) return {};
    return ip;
}

std::string parseDefaultGateway(std::string_view ipconfigOutput) {
    LineReader reader(ipconfigOutput);
    std::string_view line;
    // After a gateway line without a usable value, the next non-empty line
    // may carry the address alone (an IPv6 gateway, then the IPv4 one).
    bool expectNext = false;
    while (reader.next(line)) {
        std::string trimmed = trimSpace(line);
        if (expectNext) {
            if (trimmed.empty()) continue;
            std::string gw = sanitizeGateway(trimmed);
            if (!gw.empty()) return gw;
            expectNext = false;
            continue;
        }
        if (toLower(trimmed).find("default gateway") == std::string::npos) continue;
        std::size_t colon = trimmed.find(':');
        if (colon != std::string::npos) {
            std::string gw =
                sanitizeGateway(trimSpace(std::string_view(trimmed).substr(colon + 1)));
            if (!gw.empty()) return gw;
        }
        expectNext = true;
    }
    return {};
}

}  // namespace velkaro
