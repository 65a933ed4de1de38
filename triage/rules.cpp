/*
 * Turns a report that was read back into a list of findings, each with the key paths and values
 * that support it. A table pairs every rule with a judge function; judgeReport runs them by
 * severity and then stamps the rule's code, severity, title and next step on whatever the judge
 * appended. Judges share no state: they read the record, and where an absent key could pass for a
 * real value they ask the set of present keys first. The DNS, listener, TLS and hosts checks build
 * their evidence from the helpers above them, and the same table is printed as text or JSON.
 */
#include "triage/rules.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "report/summary.h"
#include "report/yaml_fields.h"
#include "triage/issue_codes.h"
#include "triage/json_out.h"
#include "util/error_text.h"
#include "util/text.h"

namespace velkaro::triage {
namespace {

// Writes list entries the way KeysPresent spells them, since the result is used for lookups as
// well as shown: at(at("apis", 0) + ".tls_tests", 1) gives `apis[0].tls_tests[1]`. Another
// spelling would make has() miss the key and silence the rule.
std::string at(std::string_view list, size_t i) {
    return std::string(list) + "[" + std::to_string(i) + "]";
}

std::string boolText(bool v) { return v ? "true" : "false"; }

// A boolean the report holds with this value (an absent one is neither).
bool holds(const KeysPresent& keys, std::string_view path, bool actual, bool wanted) {
    // A key left out of the report reads as false in the record, so the value alone is not enough:
    // a report without `agent.process_running` would otherwise be judged as one of a stopped
    // agent.
    return keys.has(path) && actual == wanted;
}

// False both for a stopped agent and for a report that does not say. Its negation therefore does
// not mean "stopped"; agentNotRunning asks for an explicit false instead.
bool agentRuns(const ReportView& r) {
    return holds(r.keys, "agent.process_running", r.diag.Agent.ProcessRunning, true);
}

// Fills only the subject and the evidence; judgeReport adds the rest once the judge returns. A
// nullopt subject marks a finding about the machine or the run as a whole, not about one adapter,
// host or process.
void add(std::vector<Finding>& out, std::optional<std::string> subject,
         std::vector<Evidence> evidence) {
    Finding f;
    f.subject = std::move(subject);
    f.evidence = std::move(evidence);
    out.push_back(std::move(f));
}

// Writes "false" for success without looking at the ping, so callers must have established the
// failure first. The error line is left out when the ping gave no error text, while the command
// and exit code are listed regardless.
std::vector<Evidence> pingEvidence(std::string_view key, const CommandResult& ping) {
    const std::string k(key);
    std::vector<Evidence> ev = {{k + ".success", "false"},
                                {k + ".command", ping.Command},
                                {k + ".exit_code", std::to_string(ping.ExitCode)}};
    if (!ping.Error.empty()) ev.push_back({k + ".error", ping.Error});
    return ev;
}

// ---- the summary's own checks, judged from the record

void agentNotRunning(const ReportView& r, std::vector<Finding>& out) {
    if (!holds(r.keys, "agent.process_running", r.diag.Agent.ProcessRunning, false)) return;
    add(out, std::nullopt,
        {{"agent.process_name", r.diag.Agent.ProcessName}, {"agent.process_running", "false"}});
}

void gatewayUnreachable(const ReportView& r, std::vector<Finding>& out) {
    const NetworkDiagnostics& net = r.diag.Network;
    if (!holds(r.keys, "network.gateway_ping.success", net.GatewayPing.Success, false)) return;
    std::vector<Evidence> ev = {{"network.default_gateway", net.DefaultGateway}};
    // The vector returned by pingEvidence lives until the loop ends, so its entries can be moved
    // out instead of copied. The gateway address stays first in the evidence.
    for (Evidence& e : pingEvidence("network.gateway_ping", net.GatewayPing))
        ev.push_back(std::move(e));
    add(out, std::nullopt, std::move(ev));
}

void internetUnreachable(const ReportView& r, std::vector<Finding>& out) {
    const NetworkDiagnostics& net = r.diag.Network;
    if (!holds(r.keys, "network.internet_ping.success", net.InternetPing.Success, false)) return;
    std::vector<Evidence> ev = {{"network.internet_host", net.InternetHost}};
    for (Evidence& e : pingEvidence("network.internet_ping", net.InternetPing))
        ev.push_back(std::move(e));
    add(out, std::nullopt, std::move(ev));
}

void canaryLookupFailed(const ReportView& r, std::vector<Finding>& out) {
    const DNSTestResult& l = r.diag.DNS.SystemLookup;
    if (!holds(r.keys, "dns.system_lookup.success", l.Success, false)) return;
    // The error is listed even when it is empty, unlike in pingEvidence, so this finding has the
    // same three evidence keys each time.
    add(out, std::nullopt,
        {{"dns.system_lookup.fqdn", l.FQDN},
         {"dns.system_lookup.success", "false"},
         {"dns.system_lookup.error", l.Error}});
}

// The registry override check of the summary: an interface whose static
// servers differ from DHCP's and include 0.0.0.0 (`zero`) or an address that
// is neither private nor loopback.
void registryOverride(const ReportView& r, std::vector<Finding>& out, bool zero) {
    const auto& list = r.diag.Network.RegistryDNS;
    for (size_t i = 0; i < list.size(); ++i) {
        const RegistryDNS& e = list[i];
        // An override needs both lists: without static servers there is nothing set, and without
        // DHCP servers there is nothing to differ from. Equal lists are not an override either.
        if (e.NameServer.empty() || e.DhcpNameServer.empty() ||
            sameStringSet(e.NameServer, e.DhcpNameServer))
            continue;
        bool hasZero = false, hasPublic = false;
        for (const std::string& s : e.NameServer) {
            const IPCategory c = ipCategory(s);
            hasZero |= c.isUnspecified;
            hasPublic |= !c.isPrivate && !c.isLoopback && !c.isUnspecified;
        }
        if (zero ? !hasZero : (hasZero || !hasPublic)) continue;
        const std::string k = at("network.registry_dns", i);
        std::vector<Evidence> ev = {{k + ".interface", e.Interface},
                                    {k + ".name_server", joinStrings(e.NameServer, ", ")},
                                    {k + ".dhcp_name_server", joinStrings(e.DhcpNameServer, ", ")}};
        if (!e.RegistrySubpath.empty()) ev.push_back({k + ".registry_subpath", e.RegistrySubpath});
        add(out, e.Interface, std::move(ev));
    }
}

// The table calls each judge with the view and the output list only, so this function and the next
// fix the third argument of registryOverride.
void registryDNSZero(const ReportView& r, std::vector<Finding>& out) {
    registryOverride(r, out, true);
}
void registryDNSPublic(const ReportView& r, std::vector<Finding>& out) {
    registryOverride(r, out, false);
}

// Each failed TLS test of the report, API hosts first, with the key of its
// `error` and the name it was about.
struct FailedTLS {
    std::string key;  // of the test: `apis[0].tls_tests[1]`, `resolver_tls[0]`
    // Points into the report's record, which must outlive this entry and keep its lists unchanged.
    const TLSConnectivity* test;
    std::string host;  // the API host; empty for a resolver
};

// Shared by apiTLSFailed, tlsIntercepted and clockSuspect, each of which collects the list afresh.
// A test whose `success` key is absent is not counted as failed, so a half-written last entry of a
// cut report raises nothing here.
std::vector<FailedTLS> failedTLS(const ReportView& r) {
    std::vector<FailedTLS> out;
    for (size_t i = 0; i < r.diag.APIs.size(); ++i) {
        const APIReachability& api = r.diag.APIs[i];
        for (size_t j = 0; j < api.TLS.size(); ++j) {
            std::string k = at(at("apis", i) + ".tls_tests", j);
            if (holds(r.keys, k + ".success", api.TLS[j].Success, false))
                out.push_back({std::move(k), &api.TLS[j], api.Host});
        }
    }
    for (size_t i = 0; i < r.diag.Resolvers.size(); ++i) {
        std::string k = at("resolver_tls", i);
        if (holds(r.keys, k + ".success", r.diag.Resolvers[i].Success, false))
            out.push_back({std::move(k), &r.diag.Resolvers[i], {}});
    }
    return out;
}

void apiTLSFailed(const ReportView& r, std::vector<Finding>& out) {
    for (const FailedTLS& f : failedTLS(r)) {
        // The key decides, not the host: an API entry whose host is missing from the report has an
        // empty host too.
        if (f.key.starts_with("resolver_tls")) continue;
        // The first dot ends the API entry, because an index holds none: in `apis[0].tls_tests[1]`
        // it stands at position 7, which leaves `apis[0]`.
        const std::string api = f.key.substr(0, f.key.find('.'));
        // The address is part of the subject, so a host that failed on two addresses gives two
        // findings that can be told apart.
        add(out, f.host + " (" + f.test->Address + ")",
            {{api + ".host", f.host},
             {f.key + ".address", f.test->Address},
             {f.key + ".error", f.test->Error}});
    }
}

void proxyDetectionError(const ReportView& r, std::vector<Finding>& out) {
    const ProxyInfo& p = r.diag.Proxy;
    std::vector<Evidence> ev;
    // proxyErrs holds the error texts without their keys, so each is compared with the two raw
    // fields to find the path to cite. A text that equals neither field, or whose key the report
    // lacks, adds no evidence, and without evidence there is no finding.
    for (const std::string& e : proxyDetection(p).proxyErrs) {
        if (e == p.WinHTTP.Proxy && r.keys.has("proxy.winhttp.proxy"))
            ev.push_back({"proxy.winhttp.proxy", e});
        else if (e == p.WinINET.RawOutput && r.keys.has("proxy.wininet.raw_output"))
            ev.push_back({"proxy.wininet.raw_output", e});
    }
    if (!ev.empty()) add(out, std::nullopt, std::move(ev));
}

void agentFilesMissing(const ReportView& r, std::vector<Finding>& out) {
    const AgentArtifacts& a = r.diag.Artifacts;
    // No key check is needed: a missing list reads as empty and ends here, so absence cannot raise
    // the finding.
    if (a.Missing.empty()) return;
    add(out, a.InstallPath,
        {{"agent_artifacts.install_path", a.InstallPath},
         {"agent_artifacts.missing_files", joinStrings(a.Missing, ", ")}});
}

// ---- the DNS path

std::string lookupServer(const DNSTestResult& l) {
    // Falls back to the resolver field when the lookup recorded no server, so that the evidence
    // still names whom the query went to if either field is filled.
    return l.Server.empty() ? l.Resolver : l.Server;
}

void agentLookupFailed(const ReportView& r, std::vector<Finding>& out) {
    const DNSSummary& dns = r.diag.DNS;
    // The working upstream lookup is what puts the blame on the agent: if both lookups failed, the
    // cause may lie in the network, and upstreamLookupFailed reports that instead. All three
    // values must be present in the report, so an absent upstream result blocks the finding as
    // well.
    if (!agentRuns(r) ||
        !holds(r.keys, "dns.loopback_lookup.success", dns.LoopbackLookup.Success, false) ||
        !holds(r.keys, "dns.upstream_lookup.success", dns.UpstreamLookup.Success, true))
        return;
    add(out, std::nullopt,
        {{"agent.process_running", "true"},
         {"dns.loopback_lookup.server", lookupServer(dns.LoopbackLookup)},
         {"dns.loopback_lookup.success", "false"},
         {"dns.loopback_lookup.error", dns.LoopbackLookup.Error},
         {"dns.upstream_lookup.success", "true"}});
}

void upstreamLookupFailed(const ReportView& r, std::vector<Finding>& out) {
    const DNSTestResult& l = r.diag.DNS.UpstreamLookup;
    if (!holds(r.keys, "dns.upstream_lookup.success", l.Success, false)) return;
    const std::string server = lookupServer(l);
    add(out, server,
        {{"dns.upstream_lookup.server", server},
         {"dns.upstream_lookup.success", "false"},
         {"dns.upstream_lookup.error", l.Error}});
}

std::string listenerText(const PortBinding& b) {
    std::string v = b.Proto + " " + b.LocalAddress + " pid " + std::to_string(b.PID);
    if (!b.ProcessName.empty()) v += " " + b.ProcessName;
    return v;
}

void agentNotListening(const ReportView& r, std::vector<Finding>& out) {
    const auto& listeners = r.diag.Network.Loopback53;
    // An empty listener list is left out of the report, so its absence means "no listeners" only
    // when the report goes on past the network section. Without this test a report cut short
    // inside that section would accuse a working agent.
    if (!agentRuns(r) || !r.keys.sectionComplete("network")) return;
    // One socket of the agent is enough to end the check, even when other programs listen as well;
    // those are port53Taken's business.
    if (std::any_of(listeners.begin(), listeners.end(),
                    [](const PortBinding& b) { return b.IsAgentWorker; }))
        return;
    std::vector<Evidence> ev = {{"agent.process_running", "true"},
                                {"agent.process_name", r.diag.Agent.ProcessName}};
    // With no entry to cite, the evidence says so in words. It also warns that the list may be
    // empty because the tool failed, which makes this finding weaker than one that lists foreign
    // listeners.
    if (listeners.empty())
        ev.push_back({"network.loopback53_listeners",
                      "none listed: no socket at all, so netstat may have failed"});
    for (size_t i = 0; i < listeners.size(); ++i)
        ev.push_back({at("network.loopback53_listeners", i), listenerText(listeners[i])});
    add(out, std::nullopt, std::move(ev));
}

void port53Taken(const ReportView& r, std::vector<Finding>& out) {
    // An entry cut off before its agent flag would read as another program's, so an incomplete
    // network section is not judged. Whether the agent runs is not asked: a foreign listener is
    // reported either way.
    if (!r.keys.sectionComplete("network")) return;
    const auto& listeners = r.diag.Network.Loopback53;
    // One finding per process, its sockets together.
    std::vector<std::pair<std::string, std::vector<Evidence>>> byProcess;
    for (size_t i = 0; i < listeners.size(); ++i) {
        const PortBinding& b = listeners[i];
        if (b.IsAgentWorker) continue;
        // The pid keeps two processes of one name apart, while several sockets of one process
        // share a subject: name dns.exe with pid 640 gives "dns.exe (pid 640)" for its UDP and its
        // TCP socket alike.
        std::string subject =
            (b.ProcessName.empty() ? std::string("unknown process") : b.ProcessName) + " (pid " +
            std::to_string(b.PID) + ")";
        // A linear search over a vector keeps the processes in the order of their first socket,
        // which a map sorted by name would not. The iterator is taken anew from insert, since
        // growing the vector invalidates the old one.
        auto it = std::find_if(byProcess.begin(), byProcess.end(),
                               [&](const auto& p) { return p.first == subject; });
        if (it == byProcess.end()) it = byProcess.insert(byProcess.end(), {subject, {}});
        it->second.push_back({at("network.loopback53_listeners", i), listenerText(b)});
    }
    for (auto& [subject, ev] : byProcess) add(out, subject, std::move(ev));
}

// Expects the result of parseIP, which is empty for text that is no address. Raw text would pass
// by mistake: any word without a colon counts as IPv4 here.
bool isIPv4(const std::string& canonical) {
    return !canonical.empty() && canonical.find(':') == std::string::npos;
}

void adapterDNSBypass(const ReportView& r, std::vector<Finding>& out) {
    // Without a running agent there is nothing to bypass, and other DNS servers are then no news.
    if (!agentRuns(r)) return;
    const auto& adapters = r.diag.Network.Adapters;
    for (size_t i = 0; i < adapters.size(); ++i) {
        std::vector<std::string> bypass;
        for (const std::string& s : adapters[i].DNSServers) {
            const std::string ip = parseIP(s);
            if (isIPv4(ip) && !ipCategory(ip).isLoopback) bypass.push_back(s);
        }
        if (bypass.empty()) continue;
        // The evidence shows the adapter's whole server list, not just the servers that bypass the
        // agent, so the reader sees whether loopback is set beside them.
        add(out, adapters[i].Name,
            {{at("network.adapters_dns", i) + ".name", adapters[i].Name},
             {at("network.adapters_dns", i) + ".dns_servers",
              joinStrings(adapters[i].DNSServers, ", ")},
             {"agent.process_running", "true"}});
    }
}

// Without white space at either end: ipconfig pads its labels with ASCII
// spaces (and a line may keep its carriage return).
std::string_view trimmed(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const size_t first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    // A non-blank character was found above, so the backward search succeeds too. For " ab\r" the
    // first is at 1 and the last at 2, which gives a length of 2. The result is a view into the
    // argument and lives no longer than its text.
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Only `hay` is lowered, so `needle` must be given in lower case; a capital letter in it would
// never match.
bool containsASCIINoCase(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return false;
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && toLowerASCII(hay[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

// An IPv6 DNS server that sends queries past the agent: not loopback and not
// one of the site-local placeholders Windows lists when nothing is set.
bool ipv6Bypasses(std::string_view text) {
    std::string_view bare = text;
    // The zone index is cut before parsing, so fe80::1%12 is judged as fe80::1.
    if (const size_t zone = bare.find('%'); zone != std::string_view::npos)
        bare = bare.substr(0, zone);
    const std::string ip = parseIP(bare);
    // Text that is no address gives false here, which lets the ipconfig scan below hand over whole
    // lines without checking them first.
    if (ip.empty() || isIPv4(ip) || ipCategory(ip).isLoopback) return false;
    // The placeholders go through parseIP as well, so that both sides are compared in the same
    // spelling however the report wrote the address.
    for (std::string_view placeholder :
         {"fec0:0:0:ffff::1", "fec0:0:0:ffff::2", "fec0:0:0:ffff::3"})
        if (ip == parseIP(placeholder)) return false;
    return true;
}

void ipv6DNSBypass(const ReportView& r, std::vector<Finding>& out) {
    if (!agentRuns(r)) return;
    const NetworkDiagnostics& net = r.diag.Network;
    // Adapter name -> evidence, in the order the adapters come.
    std::vector<std::pair<std::string, std::vector<Evidence>>> found;
    // The reference points into `found` and is good only until the next call, which may add an
    // adapter and move the others. Use it at once and do not keep it across calls.
    auto evidenceOf = [&](const std::string& adapter) -> std::vector<Evidence>& {
        auto it = std::find_if(found.begin(), found.end(),
                               [&](const auto& p) { return p.first == adapter; });
        if (it == found.end()) it = found.insert(found.end(), {adapter, {}});
        return it->second;
    };
    for (size_t i = 0; i < net.Adapters.size(); ++i)
        for (const std::string& s : net.Adapters[i].DNSServers)
            if (ipv6Bypasses(s))
                evidenceOf(net.Adapters[i].Name)
                    .push_back({at("network.adapters_dns", i) + ".dns_servers", s});
    // The adapter table leaves out addresses with a zone index (fe80::1%12,
    // as routers advertise them): the ipconfig lines still have them. Blocks
    // and "DNS Servers" lines are found as the adapter table finds them.
    std::string adapter;
    bool capturing = false;
    size_t k = 0;
    for (std::string_view raw : net.IPConfigLines) {
        // Counted before blank lines are skipped, so that the index in the evidence is the line's
        // real place in `network.ipconfig_lines`.
        const size_t index = k++;
        while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
        const std::string_view line = trimmed(raw);
        if (line.empty()) continue;
        const bool indented = raw.front() == ' ' || raw.front() == '\t';
        std::string_view value;
        // After a "DNS Servers" line the further servers stand alone on indented lines. Any
        // indented line is tried as a whole: one with a label, such as "NetBIOS over Tcpip . . . :
        // Enabled", does not parse as an address and gives nothing. The state is judged anew at
        // the next unindented line.
        if (capturing && indented) {
            value = line;
        } else if (line.back() == ':' && raw.front() != ' ') {
            // An unindented line that ends in a colon heads an adapter's block and keeps its full
            // wording: "Ethernet adapter LAN:" gives "Ethernet adapter LAN". Capturing stops here,
            // so servers are not carried over to the next adapter.
            adapter = std::string(line.substr(0, line.size() - 1));
            capturing = false;
            continue;
        } else {
            capturing =
                containsASCIINoCase(line, "dns servers") || containsASCIINoCase(line, "dns-server");
            // The first colon ends the label, and the colons of an IPv6 address after it stay in
            // the value: "DNS Servers . . . : fe80::1%12" gives "fe80::1%12". A DNS label without
            // a colon has no value itself but leaves capturing on for the lines below it.
            const size_t colon = line.find(':');
            if (!capturing || colon == std::string_view::npos) continue;
            value = trimmed(line.substr(colon + 1));
        }
        // A server that comes before the first heading has no adapter to be reported under and is
        // passed over.
        if (!adapter.empty() && ipv6Bypasses(value)) {
            // When the adapter table named the same adapter, this evidence joins the entry it
            // made, so the adapter still gets one finding.
            std::vector<Evidence>& ev = evidenceOf(adapter);
            Evidence e{at("network.ipconfig_lines", index), std::string(line)};
            if (std::find(ev.begin(), ev.end(), e) == ev.end()) ev.push_back(std::move(e));
        }
    }
    for (auto& [name, ev] : found) {
        ev.push_back({"agent.process_running", "true"});
        add(out, name, std::move(ev));
    }
}

void vpnConnected(const ReportView& r, std::vector<Finding>& out) {
    const auto& vpns = r.diag.Network.VPNLikeAdapters;
    for (size_t i = 0; i < vpns.size(); ++i) {
        const std::string k = at("network.vpn_like_adapters", i);
        // Adapters that are listed but inactive, or whose state the report does not give, are
        // passed over.
        if (!holds(r.keys, k + ".active", vpns[i].Active, true)) continue;
        std::vector<Evidence> ev = {{k + ".name", vpns[i].Name},
                                    {k + ".description", vpns[i].Description}};
        if (!vpns[i].IPv4.empty()) ev.push_back({k + ".ipv4", vpns[i].IPv4});
        ev.push_back({k + ".active", "true"});
        add(out, vpns[i].Name, std::move(ev));
    }
}

void hostsFileOverride(const ReportView& r, std::vector<Finding>& out) {
    const auto& preview = r.diag.HostsFile.EntriesPreview;
    // A lone error text stands where the entries should be. It is not a hosts line, and its words
    // must not be compared with host names.
    if (preview.size() == 1 && isErrorText(preview.front())) return;
    // The names the report tested, each with where it was named.
    std::vector<std::pair<std::string, std::string>> names;
    // Names are compared trimmed and in lower case. A name wanted twice keeps its first key, so a
    // canary that is also an API host is cited as `dns.canary_fqdn`; the order of the calls below
    // decides this.
    auto want = [&](const std::string& name, const std::string& key) {
        const std::string lower = toLower(trimSpace(name));
        if (lower.empty()) return;
        for (const auto& n : names)
            if (n.first == lower) return;
        names.push_back({lower, key});
    };
    if (r.keys.has("dns.canary_fqdn")) want(r.diag.DNS.CanaryFQDN, "dns.canary_fqdn");
    for (size_t i = 0; i < r.diag.APIs.size(); ++i)
        want(r.diag.APIs[i].Host, at("apis", i) + ".host");
    for (size_t i = 0; i < r.diag.Resolvers.size(); ++i)
        want(r.diag.Resolvers[i].ServerName, at("resolver_tls", i) + ".server_name");
    for (const auto& [name, key] : names) {
        std::vector<Evidence> ev;
        for (size_t i = 0; i < preview.size(); ++i) {
            std::string_view entry = preview[i];
            // Cuts a trailing comment, so a name mentioned only there does not count. Without a
            // '#' the find gives npos and the whole entry stays.
            entry = entry.substr(0, entry.find('#'));
            std::vector<std::string> words;
            size_t p = 0;
            while (p < entry.size()) {
                const size_t start = entry.find_first_not_of(" \t", p);
                if (start == std::string_view::npos) break;
                size_t end = entry.find_first_of(" \t", start);
                if (end == std::string_view::npos) end = entry.size();
                words.emplace_back(entry.substr(start, end - start));
                p = end;
            }
            // The first word is the address; the names follow it.
            for (size_t w = 1; w < words.size(); ++w)
                if (toLower(words[w]) == name) {
                    // Whole words are compared, so a longer name that merely ends in the wanted
                    // one does not match. The break keeps a line that repeats the name from being
                    // cited twice.
                    ev.push_back({at("hosts_file.entries_preview", i), preview[i]});
                    break;
                }
        }
        if (ev.empty()) continue;
        ev.push_back({key, name});
        // Tells the reader the limit of the check: a match proves an override, but names further
        // down the file would go unseen.
        ev.push_back(
            {"hosts_file.entries_preview", "holds at most the first five entries of the file"});
        add(out, name, std::move(ev));
    }
}

void apiNameUnresolved(const ReportView& r, std::vector<Finding>& out) {
    for (size_t i = 0; i < r.diag.APIs.size(); ++i) {
        const APIReachability& api = r.diag.APIs[i];
        // An empty text covers both a lookup that succeeded and a report without the key, so
        // neither is reported.
        if (api.LookupError.empty()) continue;
        add(out, api.Host,
            {{at("apis", i) + ".host", api.Host},
             {at("apis", i) + ".lookup_error", api.LookupError}});
    }
}

void resolversUnreachable(const ReportView& r, std::vector<Finding>& out) {
    const auto& list = r.diag.Resolvers;
    // Without this, a report with no resolver tests would pass the loop untouched and be reported
    // with no evidence at all.
    if (list.empty()) return;
    std::vector<Evidence> ev;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string k = at("resolver_tls", i);
        // One resolver that succeeded, or whose result is absent, ends the check and drops the
        // evidence gathered so far: two failures followed by a success give no finding.
        if (!holds(r.keys, k + ".success", list[i].Success, false)) return;
        ev.push_back({k + ".address", list[i].Address});
        ev.push_back({k + ".error", list[i].Error});
    }
    add(out, std::nullopt, std::move(ev));
}

// A failed verification that is about the certificate's validity period: the
// clock, not who issued it.
bool validityFailure(std::string_view error) {
    // Lowered first, so the hexadecimal code matches in either case and the phrases match whatever
    // their capitals.
    const std::string lower = toLowerASCII(error);
    return lower.find("0x800b0101") != std::string::npos ||
           lower.find("certificate has expired") != std::string::npos ||
           lower.find("certificate is not yet valid") != std::string::npos;
}

void tlsIntercepted(const ReportView& r, std::vector<Finding>& out) {
    std::vector<std::pair<std::string, std::vector<Evidence>>> byIssuer;
    for (const FailedTLS& f : failedTLS(r)) {
        const std::optional<PresentedCertificate> cert = splitPresented(f.test->Error);
        // Errors that carry no presented certificate say nothing about an issuer and are skipped.
        // Validity failures belong to clockSuspect: a wrong clock makes genuine certificates fail
        // too, and would look like interception here.
        if (!cert || validityFailure(cert->reason)) continue;
        auto it = std::find_if(byIssuer.begin(), byIssuer.end(),
                               [&](const auto& p) { return p.first == cert->issuer; });
        if (it == byIssuer.end()) it = byIssuer.insert(byIssuer.end(), {cert->issuer, {}});
        // Grouped by issuer, so one intercepting product that breaks five hosts gives one finding
        // with five pieces of evidence.
        it->second.push_back({f.key + ".error", f.test->Error});
    }
    for (auto& [issuer, ev] : byIssuer) add(out, issuer, std::move(ev));
}

void clockSuspect(const ReportView& r, std::vector<Finding>& out) {
    std::vector<Evidence> ev;
    for (const FailedTLS& f : failedTLS(r))
        if (validityFailure(f.test->Error)) ev.push_back({f.key + ".error", f.test->Error});
    if (!ev.empty()) add(out, std::nullopt, std::move(ev));
}

void systemLookupUnstable(const ReportView& r, std::vector<Finding>& out) {
    const DNSSummary& dns = r.diag.DNS;
    // Both keys must be present: an absent canary_lookup reads as false and would seem to
    // contradict a successful system lookup.
    if (!r.keys.has("dns.system_lookup.success") || !r.keys.has("dns.canary_lookup.success") ||
        dns.SystemLookup.Success == dns.CanaryLookup.Success)
        return;
    std::vector<Evidence> ev = {{"dns.system_lookup.success", boolText(dns.SystemLookup.Success)}};
    // The two results differ at this point, so exactly one of the two error lines is added, the
    // one of the lookup that failed.
    if (!dns.SystemLookup.Success)
        ev.push_back({"dns.system_lookup.error", dns.SystemLookup.Error});
    ev.push_back({"dns.canary_lookup.success", boolText(dns.CanaryLookup.Success)});
    if (!dns.CanaryLookup.Success)
        ev.push_back({"dns.canary_lookup.error", dns.CanaryLookup.Error});
    add(out, std::nullopt, std::move(ev));
}

// Every text of a record with its key path, through the writer's own tables.
// The path is put together only for a text that matches: most texts do not.
class TextWalk {
  public:
    // Keeps a reference to the caller's list, which must outlive the walk.
    explicit TextWalk(std::vector<Evidence>& hits) : hits_(hits) {}

    /// Where a value stands: a key under its parent, or a list entry.
    struct Path {
        // Paths form a chain through the stack frames of the running visits. A Path is valid only
        // while its visit runs and must not be stored; text() makes the lasting copy.
        const Path* parent = nullptr;
        const char* key = nullptr;  // null for a list entry
        size_t index = 0;

        // Builds from the root down: a key gets a dot before it unless it comes first, an index
        // gets none. The chain apis, 0, tls_tests, 1, error gives `apis[0].tls_tests[1].error`.
        std::string text() const {
            std::string head = parent ? parent->text() : std::string();
            if (!key) return head + "[" + std::to_string(index) + "]";
            return head.empty() ? std::string(key) : head + "." + key;
        }
    };

    template <class R>
    void record(const R& r, const Path* path) {
        // The writer's hint on leaving out a field is ignored: an empty text cannot match anyway.
        // Fields added to the shared tables are walked without a change here.
        yaml::forEachField(r, [&](const char* key, const auto& value, yaml::Omit) {
            const Path here{path, key, 0};
            visit(value, here);
        });
    }

  private:
    void visit(const std::string& text, const Path& path) {
        // The rule's `checks` text in kRules quotes both phrases; change them together.
        if (text.find("did not finish within") != std::string::npos ||
            text.find("unexpected failure") != std::string::npos)
            hits_.push_back({path.text(), text});
    }
    void visit(const LineList&, const Path&) {}  // tool output, not the run's own texts
    // These plain overloads win over the templates below on an exact match and keep scalars out of
    // the record walk. A field of another scalar type, such as a 32-bit integer, would prefer the
    // record template, which needs no conversion, so it needs an overload of its own.
    void visit(bool, const Path&) {}
    void visit(int64_t, const Path&) {}
    void visit(const TimePoint&, const Path&) {}
    template <class T>
    void visit(const std::vector<T>& list, const Path& path) {
        // The null key marks a list entry. The temporary Path lives until the visit returns, which
        // is as long as the nested paths point to it.
        for (size_t i = 0; i < list.size(); ++i) visit(list[i], Path{&path, nullptr, i});
    }
    template <class R>
    void visit(const R& r, const Path& path) {
        record(r, &path);
    }

    std::vector<Evidence>& hits_;
};

void runIncomplete(const ReportView& r, std::vector<Finding>& out) {
    std::vector<Evidence> ev;
    // Starts at the root with no parent, so the paths begin with the top-level keys. All hits make
    // one finding.
    TextWalk(ev).record(r.diag, nullptr);
    if (!ev.empty()) add(out, std::nullopt, std::move(ev));
}
constexpr Severity E = Severity::Error, W = Severity::Warning, I = Severity::Info;

// Table order is the order of findings within one severity and the order of both listings. The
// size must match the number of entries: fewer would leave blank rules at the end that judgeReport
// still runs. `checks` is prose that nothing ties to the judge function, so a changed condition
// needs its wording changed by hand.
const std::array<Rule, 23> kRules{{
    {"agent-not-running", E, "The Quellbox agent is not running",
     "agent.process_running is false: a stopped agent filters nothing",
     "Start the Quellbox service, then run the collector again; if it stops, read service.log",
     agentNotRunning},
    {"canary-lookup-failed", E, "The canary name does not resolve through the system resolver",
     "dns.system_lookup.success is false",
     "Check which DNS server the system uses (adapter and registry DNS) and whether it answers",
     canaryLookupFailed},
    {"agent-lookup-failed", E, "The agent does not answer DNS while the upstream resolver does",
     "the agent runs, dns.loopback_lookup failed and dns.upstream_lookup succeeded",
     "Restart the Quellbox service and read service.log for resolver errors", agentLookupFailed},
    {"agent-not-listening", E, "The agent runs but does not listen on loopback :53",
     "the agent runs and no network.loopback53_listeners entry is the agent's",
     "Restart the Quellbox service; if another program holds port 53, stop it first",
     agentNotListening},
    {"port53-taken", E, "Another program listens on loopback :53",
     "an entry of network.loopback53_listeners is not the agent's process",
     "Stop or uninstall that program (often a DNS proxy), then restart the Quellbox service",
     port53Taken},
    {"resolvers-unreachable", E, "No resolver of the service is reachable over TLS",
     "resolver_tls has entries and none succeeded",
     "Check that the firewall or proxy lets TCP 443 to the resolver addresses through",
     resolversUnreachable},
    {"gateway-unreachable", W, "The default gateway does not answer ping",
     "network.gateway_ping.success is false",
     "Check the local network link; some gateways drop ping, so compare with the internet ping",
     gatewayUnreachable},
    {"internet-unreachable", W, "The internet reference host does not answer ping",
     "network.internet_ping.success is false",
     "Check the internet connection and whether a firewall drops ping", internetUnreachable},
    {"registry-dns-zero", W, "A registry DNS override uses 0.0.0.0",
     "a network.registry_dns entry's name_server differs from DHCP's and holds 0.0.0.0",
     "Remove the static DNS setting of that interface (or set it to 127.0.0.1)", registryDNSZero},
    {"registry-dns-public", W, "A registry DNS override uses a public server",
     "a network.registry_dns entry's name_server differs from DHCP's and holds a public address",
     "Remove the static DNS setting of that interface: queries to it bypass the agent",
     registryDNSPublic},
    {"api-tls-failed", W, "A TLS handshake with a service API host failed",
     "an apis[].tls_tests entry has success false (one finding per host and address)",
     "Read the error: a refused or timed-out connection is the network, a certificate error a "
     "proxy",
     apiTLSFailed},
    {"proxy-detection-error", W, "The proxy settings could not be read",
     "proxy.winhttp.proxy or proxy.wininet.raw_output holds an error text",
     "Run the collector again as the affected user; check `netsh winhttp show proxy` by hand",
     proxyDetectionError},
    {"agent-files-missing", W, "Files of the agent installation are missing",
     "agent_artifacts.missing_files is not empty",
     "Reinstall or repair the Quellbox agent; check that security software did not remove files",
     agentFilesMissing},
    {"upstream-lookup-failed", W, "The upstream resolver does not answer",
     "dns.upstream_lookup.success is false",
     "Check that UDP and TCP 53 to the upstream address are allowed by the firewall",
     upstreamLookupFailed},
    {"adapter-dns-bypass", W, "An adapter sends DNS to a server other than the agent",
     "the agent runs and a network.adapters_dns entry lists an IPv4 server that is not loopback",
     "Set the adapter's DNS server to 127.0.0.1 (the agent sets it; check what changed it back)",
     adapterDNSBypass},
    {"ipv6-dns-bypass", W, "An adapter sends DNS over IPv6 past the agent",
     "the agent runs and an adapter lists an IPv6 DNS server that is not loopback or a placeholder",
     "Set the adapter's IPv6 DNS server to ::1, or turn off router-advertised DNS", ipv6DNSBypass},
    {"hosts-file-override", W, "The hosts file names a host the service needs",
     "a hosts_file.entries_preview line names the canary, an API host or a resolver's server name",
     "Remove that line from C:\\Windows\\System32\\drivers\\etc\\hosts", hostsFileOverride},
    {"api-name-unresolved", W, "A service API host name does not resolve",
     "an apis entry has a lookup_error",
     "Check that the agent and its upstream resolve the service's names (see the lookups)",
     apiNameUnresolved},
    {"tls-intercepted", W, "A TLS connection was intercepted",
     "a failed API or resolver TLS test was presented a certificate by another issuer",
     "Exempt the service's hosts from TLS inspection in the named product", tlsIntercepted},
    {"clock-suspect", W, "Certificates fail their validity period: the clock may be wrong",
     "a failed TLS test's error says the certificate is expired or not yet valid",
     "Check the system date, time and time zone, and that time synchronisation works",
     clockSuspect},
    {"system-lookup-unstable", W, "The two system lookups of the canary disagree",
     "dns.system_lookup.success and dns.canary_lookup.success differ",
     "Run the collector again; if it repeats, look for a second resolver answering intermittently",
     systemLookupUnstable},
    {"run-incomplete", W, "The run did not finish every test: the report is incomplete",
     "a text of the report says \"did not finish within\" or \"unexpected failure\"",
     "Run the collector again with nothing else running; send both reports if it repeats",
     runIncomplete},
    {"vpn-connected", I, "A VPN-like adapter is connected",
     "a network.vpn_like_adapters entry is active: its DNS may take precedence over the agent",
     "If lookups fail only while it is connected, check the VPN's DNS settings", vpnConnected},
}};

}  // namespace

std::string_view severityName(Severity s) {
    switch (s) {
        case Severity::Error:
            return "error";
        case Severity::Warning:
            return "warning";
        case Severity::Info:
            return "info";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new severity lacks a case.
    return "warning";
}

// A view of the static table, not a copy.
std::span<const Rule> findingRules() { return kRules; }

std::vector<Finding> judgeReport(const Diagnostics& diag, const KeysPresent& keys) {
    const ReportView view{diag, keys};
    std::vector<Finding> out;
    // One pass over the table per severity puts errors first, then warnings, then information,
    // whatever the order of the table. A new severity must be added to this list, or its rules
    // would not run.
    for (Severity level : {Severity::Error, Severity::Warning, Severity::Info})
        for (const Rule& rule : kRules) {
            if (rule.severity != level) continue;
            // Marks where this rule's findings begin: with three findings before and two added,
            // entries 3 and 4 are stamped. Judges must therefore only append; one that removed or
            // reordered entries would have the wrong findings stamped.
            const size_t first = out.size();
            rule.judge(view, out);
            for (size_t i = first; i < out.size(); ++i) {
                out[i].code = std::string(rule.code);
                out[i].severity = rule.severity;
                out[i].title = rule.title;
                out[i].nextStep = rule.nextStep;
            }
        }
    return out;
}

// Three lines per rule, in table order: code with severity, what it checks, and what to do. The
// title is not printed.
std::string rulesText() {
    std::string out;
    for (const Rule& r : kRules) {
        out += std::string(r.code) + "  " + std::string(severityName(r.severity)) + "\n";
        out += "  checks:  " + std::string(r.checks) + "\n";
        out += "  do:      " + std::string(r.nextStep) + "\n";
    }
    return out;
}

// The same rules in the same order as rulesText, also without the title; `next_step` is what the
// text prints after "do:".
std::string rulesJSON() {
    JSON list = JSON::array();
    for (const Rule& r : kRules)
        list.push_back({{"code", r.code},
                        {"severity", severityName(r.severity)},
                        {"checks", r.checks},
                        {"next_step", r.nextStep}});
    return dumpJSON(list);
}

}  // namespace velkaro::triage
