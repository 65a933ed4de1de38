#include "probes/nslookup.h"

#include "util/lines.h"
#include "util/text.h"

namespace velkaro {

namespace {

void appendFailureLines(std::string_view text, std::string& joined) {
    forEachLine(text, [&](std::string_view raw) {
        std::string line = trimSpace(raw);
        if (!line.starts_with("***")) return;
        if (!joined.empty()) joined += "; ";
        joined += line;
    });
}

}  // namespace

std::vector<std::string> parseIPsFromNslookup(std::string_view out) {
    // Found by the output's shape, not by its labels: "Name:" and the answer's
    // heading are translated ("Nombre:", "Nom :"), while "Address:" and
    // "Addresses:" stay English in every display language. The first block,
    // up to the first empty line, names the server; its address is the
    // server's own.
    std::vector<std::string> ips;
    bool inServerBlock = true;
    bool serverBlockBegun = false;
    bool inAddressRun = false;  // the previous line was an address line of the answer
    forEachLine(out, [&](std::string_view raw) {
        std::string line = trimSpace(raw);
        if (inServerBlock) {
            if (!line.empty()) {
                serverBlockBegun = true;
            } else if (serverBlockBegun) {
                inServerBlock = false;
            }
            return;
        }
        if (line.starts_with("Address:") || line.starts_with("Addresses:")) {
            std::string ip = parseIP(trimSpace(std::string_view(line).substr(line.find(':') + 1)));
            if (!ip.empty()) ips.push_back(std::move(ip));
            inAddressRun = true;
            return;
        }
        if (inAddressRun && startsWithBlank(raw)) {
            std::string ip = parseIP(line);
            if (!ip.empty()) {
                ips.push_back(std::move(ip));
                return;
            }
        }
        inAddressRun = false;
    });
    return dedupeStrings(ips);
}

std::string nslookupFailureText(std::string_view out, std::string_view err) {
    std::string joined;
    appendFailureLines(out, joined);
    appendFailureLines(err, joined);
    return joined.empty() ? "no answer" : joined;
}

DNSTestResult nslookupResult(const std::string& fqdn, const std::string& server,
                             const CommandResult& run) {
    DNSTestResult r;
    r.FQDN = fqdn;
    r.Server = server;
    r.Resolver = server;
    r.IPs = parseIPsFromNslookup(run.Stdout);
    r.Success = run.Success && !r.IPs.empty();
    if (r.Success) return r;
    if (!run.Success && !run.Error.empty()) {
        r.Error = run.Error;
    } else {
        r.Error = nslookupFailureText(run.Stdout, run.Stderr);
    }
    return r;
}

}  // namespace velkaro
