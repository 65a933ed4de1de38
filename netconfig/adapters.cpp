#include "netconfig/adapters.h"

#include <array>
#include <string_view>

#include "util/text.h"

namespace velkaro {

namespace {

constexpr std::array<std::string_view, 3> kVPNKeywords = {"nord", "tap", "vpn"};
constexpr std::array<std::string_view, 3> kVirtualizationKeywords = {"hyper-v", "v ethernet",
                                                                     "vethernet"};

struct AdapterWalk {
    AdapterInfo current;
    std::string desc;
    bool active = true;
    AdapterClassification lists;
};

template <std::size_t N>
bool containsAny(const std::string& text, const std::array<std::string_view, N>& keywords) {
    for (auto k : keywords) {
        if (text.find(k) != std::string::npos) return true;
    }
    return false;
}

/// Classifies and closes the current adapter. A block with neither a name nor
/// a description (text before the first header) leaves the state untouched.
void flushAdapterInfo(AdapterWalk& walk) {
    if (walk.current.Name.empty() && walk.desc.empty()) return;
    walk.current.Description = walk.desc;
    walk.current.Active = walk.active && !walk.current.IPv4.empty();
    classifyAdapter(walk.current, walk.lists);
    walk.current = AdapterInfo{};
    walk.desc.clear();
    walk.active = true;
}

std::string valueAfterFirstColon(const std::string& line) {
    return trimSpace(std::string_view(line).substr(line.find(':') + 1));
}

}  // namespace

void classifyAdapter(const AdapterInfo& adapter, AdapterClassification& lists) {
    std::string text = toLower(adapter.Name + " " + adapter.Description);
    if (containsAny(text, kVPNKeywords)) lists.vpnLike.push_back(adapter);
    if (containsAny(text, kVirtualizationKeywords)) lists.virt.push_back(adapter);
}

AdapterClassification classifyAdaptersFromIPConfig(const LineList& lines) {
    AdapterWalk walk;
    for (std::string_view line : lines) {
        std::string trimmed = trimSpace(line);
        if (trimmed.empty()) continue;
        std::string lowered = toLower(trimmed);
        bool hasColon = trimmed.find(':') != std::string::npos;

        if (trimmed.back() == ':' && lowered.find("adapter") != std::string::npos) {
            flushAdapterInfo(walk);
            walk.current.Name = trimmed.substr(0, trimmed.size() - 1);
        } else if (lowered.find("description") != std::string::npos && hasColon) {
            walk.desc = valueAfterFirstColon(trimmed);
        } else if (lowered.find("media state") != std::string::npos &&
                   lowered.find("disconnected") != std::string::npos) {
            walk.active = false;
        } else if (lowered.find("ipv4 address") != std::string::npos && hasColon) {
            std::string value = valueAfterFirstColon(trimmed);
            constexpr std::string_view kPreferred = "(Preferred)";
            if (std::string_view(value).ends_with(kPreferred)) {
                value =
                    trimSpace(std::string_view(value).substr(0, value.size() - kPreferred.size()));
            }
            std::string ip = parseIP(value);
            if (!ip.empty()) walk.current.IPv4 = std::move(ip);
        }
    }
    flushAdapterInfo(walk);
    return std::move(walk.lists);
}

}  // namespace velkaro
