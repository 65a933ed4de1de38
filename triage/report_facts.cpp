#include "triage/report_facts.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "report/summary.h"
#include "report/yaml_writer.h"
#include "triage/issue_codes.h"
#include "triage/report_reader.h"
#include "util/error_text.h"
#include "util/text.h"

namespace velkaro::triage {
namespace {

std::string orNone(std::string v) { return v.empty() ? "none" : v; }

constexpr std::string_view kNotInReport = "not in report";

// The facts of one report, each field once: a second entry of the same name
// (two adapters called alike) gets " #2", and so on.
class FactList {
  public:
    void add(const std::string& field, const std::string& label, std::string value) {
        std::string name = field, shown = label;
        for (int& n = repeats_[field]; !names_.insert(name).second;) {
            n = std::max(n, 1) + 1;
            name = field + " #" + std::to_string(n);
            shown = label + " #" + std::to_string(n);
        }
        facts_.push_back({std::move(name), std::move(shown), std::move(value)});
    }
    std::vector<Fact> take() { return std::move(facts_); }

  private:
    std::vector<Fact> facts_;
    std::unordered_set<std::string> names_;
    std::unordered_map<std::string, int> repeats_;  // the last number given to a field
};

std::string keyed(std::string_view field, const std::string& key) {
    return std::string(field) + "[" + key + "]";
}

std::string lookupValue(const DNSTestResult& r, const KeysPresent& keys, const std::string& key) {
    if (!keys.has(key + ".success")) return std::string(kNotInReport);
    std::string asked = r.Server.empty() ? r.Resolver : r.Server;
    std::string v = r.Success ? "ok " + orNone(joinStrings(r.IPs, ", ")) : "failed: " + r.Error;
    if (!asked.empty()) v += " (asked " + asked + ")";
    return v;
}

void addAdapters(FactList& facts, std::string_view field, std::string_view label,
                 std::string_view noneField, const std::vector<AdapterInfo>& adapters,
                 std::string_view none) {
    if (adapters.empty())
        facts.add(std::string(noneField), std::string(label) + "s", std::string(none));
    for (const AdapterInfo& a : adapters) {
        std::string v = a.Description;
        if (!a.IPv4.empty()) v += ", " + a.IPv4;
        v += a.Active ? ", active" : ", inactive";
        facts.add(keyed(field, a.Name), std::string(label) + " " + a.Name, v);
    }
}

std::string listenerValue(const Listener& l) {
    std::string v = "pid " + std::to_string(l.pid);
    v += l.process.empty() ? " (process unknown)" : " " + l.process;
    if (l.agent) v += " (the agent)";
    return v;
}

std::string proxyValue(const ProxyInfo& proxy) {
    const ProxyDetection p = proxyDetection(proxy);
    if (p.proxyDetected) return p.proxyDesc;
    return p.proxyErrs.empty() ? "none" : "detection failed";
}

std::string hostsEntries(const HostsFileInfo& hosts) {
    const auto& preview = hosts.EntriesPreview;
    if (preview.size() == 1 && isErrorText(preview.front())) return preview.front();
    // The report keeps the first five entry lines.
    if (preview.size() >= 5) return std::to_string(preview.size()) + " or more";
    return std::to_string(preview.size());
}

void pingEvidence(std::vector<Fact>& ev, const CommandResult& ping) {
    ev.push_back({"command", "command", ping.Command});
    ev.push_back({"exit_code", "exit code", std::to_string(ping.ExitCode)});
    if (!ping.Error.empty()) ev.push_back({"error", "error", ping.Error});
}

// Where the issues of a report came from, found by the text each rule writes:
// built once per report, so that many issues cost one pass over the record.
class IssueSources {
  public:
    explicit IssueSources(const Diagnostics& diag) {
        for (const RegistryDNS& r : diag.Network.RegistryDNS)
            registry_.emplace(
                " on " + r.Interface + " (current=" + joinStrings(r.NameServer, ",") + ")", &r);
        for (const APIReachability& api : diag.APIs)
            for (const TLSConnectivity& t : api.TLS)
                if (!t.Success)
                    probes_.emplace(
                        "TLS to " + api.Host + " (" + t.Address + ") failed: " + t.Error, &t);
    }

    /// The entry a registry override issue names; `text` without the
    /// rule's fixed beginning.
    const RegistryDNS* registryEntry(const std::string& tail) const {
        return find(registry_, tail);
    }

    /// The failed probe an API TLS issue was made from.
    const TLSConnectivity* probe(const std::string& text) const { return find(probes_, text); }

  private:
    template <class T>
    static const T* find(const std::unordered_map<std::string, const T*>& m, const std::string& k) {
        auto it = m.find(k);
        return it == m.end() ? nullptr : it->second;
    }
    std::unordered_map<std::string, const RegistryDNS*> registry_;
    std::unordered_map<std::string, const TLSConnectivity*> probes_;
};

void tlsEvidence(std::vector<Fact>& ev, const TLSConnectivity* probe, const APITLSIssue& issue) {
    ev.push_back({"host", "host", issue.host});
    std::string address = issue.address;
    if (probe) {
        address += ':';
        address += std::to_string(probe->Port);
        if (probe->ServerName != issue.host)
            ev.push_back({"server_name", "server name", probe->ServerName});
    }
    ev.push_back({"address", "address", address});
    if (std::optional<PresentedCertificate> cert = splitPresented(issue.error)) {
        ev.push_back({"reason", "reason", cert->reason});
        ev.push_back({"presented", "presented", cert->subject});
        ev.push_back({"issued_by", "issued by", cert->issuer});
    } else {
        ev.push_back({"reason", "reason", issue.error});
    }
}

void registryEvidence(std::vector<Fact>& ev, const RegistryDNS* r) {
    if (r == nullptr) return;
    ev.push_back({"interface", "interface", r->Interface});
    ev.push_back({"name_server", "registry servers", joinStrings(r->NameServer, ", ")});
    ev.push_back({"dhcp_name_server", "DHCP servers", joinStrings(r->DhcpNameServer, ", ")});
    if (!r->RegistrySubpath.empty())
        ev.push_back({"registry_subpath", "registry path", r->RegistrySubpath});
}

void proxyEvidence(std::vector<Fact>& ev, const Diagnostics& diag, std::string_view text) {
    constexpr std::string_view kPrefix = "Proxy detection error: ";
    const std::string_view error = text.substr(std::min(text.size(), kPrefix.size()));
    if (error == diag.Proxy.WinHTTP.Proxy)
        ev.push_back({"source", "from", diag.Proxy.WinHTTP.Source});
    else if (error == diag.Proxy.WinINET.RawOutput)
        ev.push_back({"source", "from", diag.Proxy.WinINET.Source});
}

void filesEvidence(std::vector<Fact>& ev, const AgentArtifacts& a) {
    ev.push_back({"install_path", "install path", a.InstallPath});
    for (const RequiredFileStatus& f : a.Required)
        if (!f.Exists && !f.Error.empty()) ev.push_back({"file:" + f.Name, f.Name, f.Error});
}

Issue makeIssue(const Diagnostics& diag, const IssueSources& sources, const std::string& text) {
    Issue issue;
    issue.text = text;
    issue.code = std::string(issueCode(text));
    auto& ev = issue.evidence;
    if (issue.code == "agent-not-running") {
        ev.push_back({"process", "process", diag.Agent.ProcessName});
    } else if (issue.code == "gateway-unreachable") {
        pingEvidence(ev, diag.Network.GatewayPing);
    } else if (issue.code == "internet-unreachable") {
        pingEvidence(ev, diag.Network.InternetPing);
    } else if (issue.code == "canary-lookup-failed") {
        ev.push_back({"name", "name", diag.DNS.SystemLookup.FQDN});
        ev.push_back({"error", "error", diag.DNS.SystemLookup.Error});
    } else if (issue.code == "registry-dns-zero" || issue.code == "registry-dns-public") {
        // What follows "... uses 0.0.0.0" or "... uses public IP".
        const size_t on = text.find(" on ");
        registryEvidence(ev, sources.registryEntry(text.substr(on)));
    } else if (issue.code == "api-tls-failed") {
        const std::optional<APITLSIssue> tls = splitAPITLSIssue(text);
        tlsEvidence(ev, sources.probe(text), *tls);
        if (auto cert = splitPresented(tls->error)) issue.interceptor = cert->issuer;
    } else if (issue.code == "proxy-detection-error") {
        proxyEvidence(ev, diag, text);
    } else if (issue.code == "agent-files-missing") {
        filesEvidence(ev, diag.Artifacts);
    }
    return issue;
}

void addResolverProbes(FactList& facts, const std::vector<TLSConnectivity>& probes,
                       std::string_view none) {
    if (probes.empty()) facts.add("resolver_tls", "resolver TLS", std::string(none));
    for (const TLSConnectivity& t : probes) {
        const std::string field = keyed("resolver_tls", t.Address);
        const std::string label = "resolver TLS " + t.Address;
        if (t.Success) {
            // Without the handshake time: it differs from run to run.
            facts.add(field, label, "ok (" + t.ServerName + ")");
            continue;
        }
        const std::optional<PresentedCertificate> cert = splitPresented(t.Error);
        facts.add(field, label, "failed: " + (cert ? cert->reason : t.Error));
        if (cert) {
            facts.add(field + ".presented", label + " presented", cert->subject);
            facts.add(field + ".issued_by", label + " issued by", cert->issuer);
        }
    }
}

}  // namespace

std::string_view readerVersion() { return VELKARO_VERSION; }

std::string versionWarning(std::string_view version) {
    if (version == readerVersion()) return {};
    const std::string reader(readerVersion());
    if (version.empty())
        return "the report names no collector version; this velkarotriage reads version " + reader;
    return "the report is of collector version " + std::string(version) +
           "; this velkarotriage reads version " + reader +
           " (keys it does not know are skipped, missing ones shown as not in report)";
}

ReportFacts extractFacts(const Diagnostics& diag, const std::string& file,
                         const KeysPresent& keys) {
    ReportFacts r;
    r.file = file;
    r.hostname = diag.System.Hostname;
    r.time = diag.Timestamp;
    r.timestamp = formatRFC3339(diag.Timestamp);
    r.version = diag.Version;
    r.versionWarning = versionWarning(diag.Version);
    r.status = diag.Summary.Status;
    r.findings = judgeReport(diag, keys);
    const IssueSources sources(diag);
    std::unordered_set<std::string_view>
        issuers;  // views into r.issues, which is not resized again
    r.issues.reserve(diag.Summary.Issues.size());
    for (const std::string& text : diag.Summary.Issues) {
        r.issues.push_back(makeIssue(diag, sources, text));
        const std::string& issuer = r.issues.back().interceptor;
        if (!issuer.empty() && issuers.insert(issuer).second) r.interceptors.push_back(issuer);
    }
    r.positives = diag.Summary.Positives;

    const NetworkDiagnostics& net = diag.Network;
    r.agentRunning = diag.Agent.ProcessRunning;
    r.agentVersion = diag.Agent.Version;
    r.defaultGateway = net.DefaultGateway;
    for (const AdapterDNS& a : net.Adapters)
        r.dnsServers.push_back({a.Name, a.DNSServers, a.DifferentFromPrimary});
    r.proxy = proxyValue(diag.Proxy);
    for (const PortBinding& b : net.Loopback53)
        r.loopback53.push_back({b.Proto, b.LocalAddress, b.PID, b.ProcessName, b.IsAgentWorker});

    // A list left out of the report is empty only when the report goes on
    // past its section; otherwise it is not in the report at all.
    auto none = [&](std::string_view section, std::string_view empty) {
        return std::string(keys.sectionComplete(section) ? empty : kNotInReport);
    };
    auto known = [&](std::string_view key, std::string value) {
        return keys.has(key) ? std::move(value) : std::string(kNotInReport);
    };
    FactList facts;
    facts.add("loopback_lookup", "loopback lookup",
              lookupValue(diag.DNS.LoopbackLookup, keys, "dns.loopback_lookup"));
    facts.add("upstream_lookup", "upstream lookup",
              lookupValue(diag.DNS.UpstreamLookup, keys, "dns.upstream_lookup"));
    addResolverProbes(facts, diag.Resolvers, none("resolver_tls", "none tested"));
    facts.add("default_gateway", "default gateway",
              known("network.default_gateway", orNone(net.DefaultGateway)));
    // Adapters without servers (disconnected ones, mostly) are left out.
    const bool anyServers = std::any_of(r.dnsServers.begin(), r.dnsServers.end(),
                                        [](const AdapterServers& a) { return !a.servers.empty(); });
    if (!anyServers) facts.add("dns_servers", "DNS servers", none("network", "none"));
    for (const AdapterServers& a : r.dnsServers) {
        if (a.servers.empty()) continue;
        std::string v = joinStrings(a.servers, ", ");
        if (a.differsFromPrimary) v += " (differs from primary)";
        facts.add(keyed("dns_servers", a.adapter), "DNS servers " + a.adapter, v);
    }
    bool anyOverride = false;
    for (const RegistryDNS& reg : net.RegistryDNS) {
        if (reg.NameServer.empty()) continue;  // only DHCP's servers: nothing overridden
        anyOverride = true;
        std::string v = "registry " + joinStrings(reg.NameServer, ", ");
        if (!reg.DhcpNameServer.empty()) v += "; DHCP " + joinStrings(reg.DhcpNameServer, ", ");
        facts.add(keyed("registry_dns", reg.Interface), "registry DNS " + reg.Interface, v);
    }
    if (!anyOverride) facts.add("registry_dns", "registry DNS", none("network", "none"));
    addAdapters(facts, "vpn_like_adapter", "VPN-like adapter", "vpn_like_adapters",
                net.VPNLikeAdapters, none("network", "none"));
    addAdapters(facts, "virtualization_adapter", "virtualization adapter",
                "virtualization_adapters", net.VirtualizationAdapters, none("network", "none"));
    if (r.loopback53.empty()) facts.add("loopback53", ":53 listeners", none("network", "none"));
    for (const Listener& l : r.loopback53)
        facts.add(keyed("loopback53", l.proto + " " + l.address),
                  ":53 listener " + l.proto + " " + l.address, listenerValue(l));
    facts.add("agent_running", "agent running",
              known("agent.process_running", r.agentRunning ? "yes" : "no"));
    facts.add("agent_version", "agent version", known("agent.version", r.agentVersion));
    facts.add("proxy", "proxy", known("proxy", r.proxy));
    facts.add("missing_agent_files", "missing agent files",
              diag.Artifacts.Missing.empty() ? none("agent_artifacts", "none")
                                             : joinStrings(diag.Artifacts.Missing, ", "));
    facts.add("hosts_file_entries", "hosts file entries",
              known("hosts_file", hostsEntries(diag.HostsFile)));
    // Each entry line once, by its text: a line added or removed is a change.
    if (!(diag.HostsFile.EntriesPreview.size() == 1 &&
          isErrorText(diag.HostsFile.EntriesPreview.front())))
        for (const std::string& line : diag.HostsFile.EntriesPreview)
            facts.add(keyed("hosts_file_entry", line), "hosts file line", line);
    r.facts = facts.take();
    return r;
}

LoadedFacts loadFacts(const std::string& path, const ReadLimits& limits) {
    LoadedFacts out;
    LoadedReport report = loadReport(path, limits);
    out.ok = report.ok;
    out.cut = report.cut;
    if (report.ok || report.cut) out.facts = extractFacts(report.record, path, report.keys);
    if (!report.ok) out.error = std::move(report.error);
    if (report.cut) out.facts.cut = out.error;
    return out;
}

}  // namespace velkaro::triage
