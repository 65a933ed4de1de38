#include "netconfig/dns_suffixes.h"

#include <optional>
#include <string>

#include "util/lines.h"
#include "util/text.h"

namespace velkaro {

namespace {

enum class Setting { ConnectionSuffix, PrimarySuffix, SearchList, DHCPEnabled, DHCPServer };

struct SettingLabel {
    std::string_view label;
    Setting setting;
};

// The labels are anchored and each ends at its colon, so a line matches one at most.
constexpr SettingLabel kSettingLabels[] = {
    {"Connection-specific DNS Suffix", Setting::ConnectionSuffix},
    {"Primary Dns Suffix", Setting::PrimarySuffix},
    {"DNS Suffix Search List", Setting::SearchList},
    {"DHCP Enabled", Setting::DHCPEnabled},
    {"DHCP Server", Setting::DHCPServer},
};

// The white space allowed around the colon: exactly these five, not every
// Unicode space.
bool isLeaderSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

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
    if (!startsWithWhiteSpace(line) || trimmed.empty()) return false;
    if (trimmed.find(':') != std::string_view::npos) return false;
    return splitAtWhiteSpace(trimmed).size() == 1;
}

/// If the trimmed `line` begins with `label` (letter case ignored), followed
/// only by white space and dot leaders up to a colon, the text after that
/// colon. Real output pads labels with dot leaders ("DHCP Enabled. . . :").
std::optional<std::string_view> matchSettingLabel(std::string_view line, std::string_view label) {
    std::size_t i = 0;
    for (char want : label) {
        std::size_t n =
            want == ' ' ? (i < line.size() && line[i] == ' ' ? 1 : 0) : matchFolded(line, i, want);
        if (n == 0) return std::nullopt;
        i += n;
    }
    while (i < line.size() && (isLeaderSpace(line[i]) || line[i] == '.')) ++i;
    if (i >= line.size() || line[i] != ':') return std::nullopt;
    return line.substr(i + 1);
}

}  // namespace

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

        for (const auto& [label, setting] : kSettingLabels) {
            auto raw = matchSettingLabel(trimmed, label);
            if (!raw) continue;
            std::string value = trimSpace(*raw);
            switch (setting) {
                case Setting::ConnectionSuffix:
                    if (!value.empty()) info.ConnectionSuffixes.push_back(std::move(value));
                    break;
                case Setting::PrimarySuffix:
                    if (!value.empty()) info.PrimarySuffix = std::move(value);
                    break;
                case Setting::SearchList:
                    for (auto& item : parseList(value))
                        info.SuffixSearchList.push_back(std::move(item));
                    inSearchList = true;
                    break;
                case Setting::DHCPEnabled:
                    info.DHCPEnabled = toLower(value).starts_with("yes");
                    break;
                case Setting::DHCPServer:
                    if (!value.empty()) info.DHCPServer = std::move(value);
                    break;
            }
            break;
        }
    }
    if (reader.tooLong()) info.ParseError = std::string(kLineTooLongMessage);
    return info;
}

}  // namespace velkaro
