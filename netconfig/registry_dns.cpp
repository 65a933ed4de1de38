#include "netconfig/registry_dns.h"

#include <optional>
#include <string>

#include "netconfig/netconfig.h"
#include "util/lines.h"
#include "util/process.h"
#include "util/text.h"

namespace velkaro {

namespace {

/// True when `s` upper-cased equals the ASCII text `upper`. Besides ASCII
/// letters, LONG S upper-cases to S and DOTLESS I to I.
bool upperEquals(std::string_view s, std::string_view upper) {
    std::size_t i = 0;
    for (char want : upper) {
        if (i >= s.size()) return false;
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            char u =
                c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : static_cast<char>(c);
            if (u != want) return false;
            ++i;
        } else if (want == 'S' && s.substr(i, 2) == "\xC5\xBF") {
            i += 2;
        } else if (want == 'I' && s.substr(i, 2) == "\xC4\xB1") {
            i += 2;
        } else {
            return false;
        }
    }
    return i == s.size();
}

void closeEntry(std::optional<RegistryDNS>& current, std::vector<RegistryDNS>& out) {
    if (!current) return;
    if (!current->NameServer.empty() || !current->DhcpNameServer.empty() ||
        !current->ParseError.empty()) {
        out.push_back(std::move(*current));
    }
    current.reset();
}

}  // namespace

std::vector<RegistryDNS> parseRegistryDNS(std::string_view regOutput) {
    std::vector<RegistryDNS> out;
    std::optional<RegistryDNS> current;
    forEachLine(regOutput, [&](std::string_view raw) {
        std::string line = trimSpace(raw);
        if (line.empty()) return;

        // Key lines are matched with case, as the tool prints them.
        if (line.starts_with("HKEY_LOCAL_MACHINE")) {
            closeEntry(current, out);
            current.emplace();
            std::size_t slash = line.rfind('\\');
            current->Interface = slash == std::string::npos ? line : line.substr(slash + 1);
            current->RegistrySubpath = line;
            return;
        }
        if (!current) return;

        // "Name    REG_SZ    value"; an empty value prints only name and type.
        auto fields = splitAtWhiteSpace(line);
        if (fields.size() < 3) return;
        if (!upperEquals(fields[1], "REG_SZ") && !upperEquals(fields[1], "REG_MULTI_SZ")) return;
        std::string value(fields[2]);
        for (std::size_t i = 3; i < fields.size(); ++i) {
            value += ' ';
            value += fields[i];
        }
        std::string name = toLower(fields[0]);
        if (name == "nameserver") {
            current->NameServer = dedupeStrings(parseList(value));
        } else if (name == "dhcpnameserver") {
            current->DhcpNameServer = dedupeStrings(parseList(value));
        }
    });
    closeEntry(current, out);
    return out;
}

std::vector<RegistryDNS> collectRegistryDNS() {
    CommandResult r = runCommand("reg", {"query", std::string(kTcpipInterfacesKey), "/s"});
    // The exit status is not consulted: whatever the tool printed is read.
    const std::string& text = toolText(r);
    if (trimSpace(text).empty()) return {};
    return parseRegistryDNS(text);
}

}  // namespace velkaro
