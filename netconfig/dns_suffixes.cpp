#include "netconfig/dns_suffixes.h"

#include <string>

#include "netconfig/fields.h"
#include "netconfig/line_reader.h"
#include "util/text.h"

namespace velkaro {

namespace {

constexpr std::string_view kConnectionSuffixLabel = "Connection-specific DNS Suffix";
constexpr std::string_view kPrimarySuffixLabel = "Primary Dns Suffix";
constexpr std::string_view kSearchListLabel = "DNS Suffix Search List";
constexpr std::string_view kDHCPEnabledLabel = "DHCP Enabled";
constexpr std::string_view kDHCPServerLabel = "DHCP Server";

// The white space allowed around the colon: exactly these five, not every
// Unicode space.
bool isLeaderSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

/// Bytes of `s` at `i` that equal the ASCII character `want` ignoring case,
/// or 0. Unicode case folding also pairs k with KELVIN SIGN and s with LONG S.
std::size_t matchFolded(std::string_view s, std::size_t i, char want) {
    if (i >= s.size()) return 0;
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    auto c = static_cast<unsigned char>(s[i]);
    auto lw = lower(static_cast<unsigned char>(want));
    if (c < 0x80 && lower(c) == lw) return 1;
    if (lw == 's' && s.substr(i, 2) == "\xC5\xBF") return 2;
    if (lw == 'k' && s.substr(i, 3) == "\xE2\x84\xAA") return 3;
    return 0;
}

// The search list prints one suffix per line: the first after its label,
// the rest alone on the indented lines below it.
bool isSearchListContinuation(std::string_view line, std::string_view trimmed) {
    if (!startsWithSpace(line) || trimmed.empty()) return false;
    if (trimmed.find(':') != std::string_view::npos) return false;
    return splitFields(trimmed).size() == 1;
}

}  // namespace

std::optional<std::string_view> matchSettingLabel(std::string_view line, std::string_view label) {
    std::size_t i = 0;
    for (char want : label) {
        std::size_t n = want == ' ' ? (i < line.size() && line[i] == ' ' ? 1 : 0)
                                    : matchFolded(line, i, want);
        if (n == 0) return std::nullopt;
        i += n;
    }
    while (i < line.size() && (isLeaderSpace(line[i]) || line[i] == '.')) ++i;
    if (i >= line.size() || line[i] != ':') return std::nullopt;
    return line.substr(i + 1);
}

DNSSuffixInfo parseDNSSuffixes(std::string_view ipconfigOutput) {
    DNSSuffixInfo info;
    info.Source = "ipconfig";
    LineReader reader(ipconfigOutput);
    std::string_view line;
    bool inSearchList = false;
    while (reader.next(line)) {
        std::string trimmed = trimSpace(line);
        if (inSearchList) {
            if (isSearchListContinuation(line, trimmed)) {
                info.SuffixSearchList.push_back(trimmed);
                continue;
            }
            inSearchList = false;
        }
        if (trimmed.empty()) continue;

        if (auto v = matchSettingLabel(trimmed, kConnectionSuffixLabel)) {
            std::string value = trimSpace(*v);
            if (!value.empty()) info.ConnectionSuffixes.push_back(std::move(value));
        } else if (auto v2 = matchSettingLabel(trimmed, kPrimarySuffixLabel)) {
            std::string value = trimSpace(*v2);
            if (!value.empty()) info.PrimarySuffix = std::move(value);
        } else if (auto v3 = matchSettingLabel(trimmed, kSearchListLabel)) {
            for (auto& item : parseList(trimSpace(*v3))) info.SuffixSearchList.push_back(item);
            inSearchList = true;
        } else if (auto v4 = matchSettingLabel(trimmed, kDHCPEnabledLabel)) {
            info.DHCPEnabled = toLower(trimSpace(*v4)).starts_with("yes");
        } else if (auto v5 = matchSettingLabel(trimmed, kDHCPServerLabel)) {
            std::string value = trimSpace(*v5);
            if (!value.empty()) info.DHCPServer = std::move(value);
        }
    }
    if (reader.tooLong()) info.ParseError = std::string(kLineTooLongMessage);
    return info;
}

}  // namespace velkaro
