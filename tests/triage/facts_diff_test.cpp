// What show and diff take from a record: each issue's evidence, the facts
// support looks at first, and what changed between two of them.
#include <gtest/gtest.h>

#include <map>

#include "report/summary.h"
#include "triage/diff.h"
#include "triage/report_facts.h"

namespace velkaro::triage {
namespace {

std::map<std::string, std::string> asMap(const std::vector<Fact>& facts) {
    std::map<std::string, std::string> m;
    for (const Fact& f : facts) m[f.field] = f.value;
    return m;
}

const Issue& issueWithCode(const ReportFacts& r, const std::string& code) {
    for (const Issue& i : r.issues)
        if (i.code == code) return i;
    static const Issue none;
    ADD_FAILURE() << "no issue " << code;
    return none;
}

// A machine with something wrong in every place the summary looks.
Diagnostics troubled() {
    Diagnostics d;
    d.Version = "1.05";
    d.System.Hostname = "PC-1";
    d.Agent.ProcessName = "quellbox.exe";
    d.Agent.Version = "unknown";
    d.Network.DefaultGateway = "192.168.1.1";
    d.Network.GatewayPing = {"ping -n 3 192.168.1.1", false, 1, "exit status 1", "", ""};
    d.Network.InternetPing = {"ping -n 3 8.8.8.8", true, 0, "", "", ""};
    d.DNS.SystemLookup = {"canary.example.net", "system",        false, {},
                          "no such host",       "system_default"};
    d.DNS.LoopbackLookup = {"canary.example.net", "127.0.0.1", false, {}, "no answer", "127.0.0.1"};
    d.DNS.UpstreamLookup = {"canary.example.net",       "8.8.8.8", true,
                            {"192.0.2.1", "192.0.2.2"}, "",        "8.8.8.8"};
    d.Network.RegistryDNS = {{"{AAA}", {"8.8.8.8"}, {"192.168.1.1"}, "", "Interfaces\\{AAA}"},
                             {"{BBB}", {}, {"192.168.1.1"}, "", ""}};
    d.Network.Adapters = {{"Ethernet adapter Ethernet", {"192.168.1.1"}, false, "ipconfig"},
                          {"Wireless LAN adapter Wi-Fi", {}, false, "ipconfig"},
                          {"Ethernet adapter VPN", {"10.8.0.1"}, true, "ipconfig"}};
    d.Network.VPNLikeAdapters = {{"VPN", "TAP-Windows Adapter V9", "10.8.0.2", true},
                                 {"VPN", "WireGuard Tunnel", "", false}};
    d.Network.Loopback53 = {{"UDP", "127.0.0.1:53", "", 2208, "dnscrypt-proxy.exe", false},
                            {"TCP", "127.0.0.1:53", "LISTENING", 4, "", false}};
    const std::string presented =
        "TLS handshake with 203.0.113.5:443: certificate verification failed: unable to get "
        "local issuer certificate; presented \"api.example.net\" issued by \"Corp SSL Inspection\"";
    d.APIs = {{"api.example.net",
               {"203.0.113.5"},
               "",
               {{"203.0.113.5", "api.example.net", 443, false, presented, 31}}}};
    d.Resolvers = {{"198.51.100.10", "dns1.example.net", 443, false,
                    "TLS handshake with 198.51.100.10:443: certificate verification failed: x; "
                    "presented \"dns1\" issued by \"Corp SSL Inspection\"",
                    12},
                   {"198.51.100.11", "dns2.example.net", 443, true, "", 40}};
    d.Proxy.WinHTTP = {"netsh winhttp show proxy", "error: netsh failed"};
    d.Proxy.WinINET.Source = "reg query HKCU";
    d.Artifacts.InstallPath = "C:\\Program Files\\Velkaro\\Quellbox";
    d.Artifacts.Required = {{"settings.json", false, 0, "Access is denied."},
                            {"service.log", false, 0, ""}};
    d.Artifacts.Missing = {"settings.json", "service.log"};
    d.HostsFile.EntriesPreview = {"a", "b", "c", "d", "e"};
    d.Summary = collectSummary(d);
    return d;
}

TEST(ReportFacts, EvidenceBehindEachIssue) {
    const ReportFacts r = extractFacts(troubled(), "pc1.yaml");
    EXPECT_EQ(r.status, "error");
    EXPECT_EQ(asMap(issueWithCode(r, "agent-not-running").evidence),
              (std::map<std::string, std::string>{{"process", "quellbox.exe"}}));
    EXPECT_EQ(
        asMap(issueWithCode(r, "gateway-unreachable").evidence),
        (std::map<std::string, std::string>{
            {"command", "ping -n 3 192.168.1.1"}, {"exit_code", "1"}, {"error", "exit status 1"}}));
    EXPECT_EQ(asMap(issueWithCode(r, "canary-lookup-failed").evidence),
              (std::map<std::string, std::string>{{"name", "canary.example.net"},
                                                  {"error", "no such host"}}));
    EXPECT_EQ(asMap(issueWithCode(r, "registry-dns-public").evidence),
              (std::map<std::string, std::string>{{"interface", "{AAA}"},
                                                  {"name_server", "8.8.8.8"},
                                                  {"dhcp_name_server", "192.168.1.1"},
                                                  {"registry_subpath", "Interfaces\\{AAA}"}}));
    const Issue& tls = issueWithCode(r, "api-tls-failed");
    EXPECT_EQ(tls.interceptor, "Corp SSL Inspection");
    EXPECT_EQ(asMap(tls.evidence),
              (std::map<std::string, std::string>{
                  {"host", "api.example.net"},
                  {"address", "203.0.113.5:443"},
                  {"reason",
                   "TLS handshake with 203.0.113.5:443: certificate verification failed: unable "
                   "to get local issuer certificate"},
                  {"presented", "api.example.net"},
                  {"issued_by", "Corp SSL Inspection"}}));
    EXPECT_EQ(asMap(issueWithCode(r, "proxy-detection-error").evidence),
              (std::map<std::string, std::string>{{"source", "netsh winhttp show proxy"}}));
    EXPECT_EQ(asMap(issueWithCode(r, "agent-files-missing").evidence),
              (std::map<std::string, std::string>{
                  {"install_path", "C:\\Program Files\\Velkaro\\Quellbox"},
                  {"file:settings.json", "Access is denied."}}));
    EXPECT_EQ(r.interceptors, (std::vector<std::string>{"Corp SSL Inspection"}));
}

TEST(ReportFacts, TheFactsSupportLooksAtFirst) {
    const ReportFacts r = extractFacts(troubled(), "pc1.yaml");
    const std::map<std::string, std::string> want = {
        {"loopback_lookup", "failed: no answer (asked 127.0.0.1)"},
        {"upstream_lookup", "ok 192.0.2.1, 192.0.2.2 (asked 8.8.8.8)"},
        {"resolver_tls[198.51.100.10]",
         "failed: TLS handshake with 198.51.100.10:443: certificate verification failed: x"},
        {"resolver_tls[198.51.100.10].presented", "dns1"},
        {"resolver_tls[198.51.100.10].issued_by", "Corp SSL Inspection"},
        {"resolver_tls[198.51.100.11]", "ok (dns2.example.net)"},
        {"default_gateway", "192.168.1.1"},
        {"dns_servers[Ethernet adapter Ethernet]", "192.168.1.1"},
        {"dns_servers[Ethernet adapter VPN]", "10.8.0.1 (differs from primary)"},
        {"registry_dns[{AAA}]", "registry 8.8.8.8; DHCP 192.168.1.1"},
        {"vpn_like_adapter[VPN]", "TAP-Windows Adapter V9, 10.8.0.2, active"},
        {"vpn_like_adapter[VPN] #2", "WireGuard Tunnel, inactive"},
        {"virtualization_adapters", "none"},
        {"loopback53[UDP 127.0.0.1:53]", "pid 2208 dnscrypt-proxy.exe"},
        {"loopback53[TCP 127.0.0.1:53]", "pid 4 (process unknown)"},
        {"agent_running", "no"},
        {"agent_version", "unknown"},
        {"proxy", "detection failed"},
        {"missing_agent_files", "settings.json, service.log"},
        {"hosts_file_entries", "5 or more"},
        // Each line by its text, so that diff sees a line come or go.
        {"hosts_file_entry[a]", "a"},
        {"hosts_file_entry[b]", "b"},
        {"hosts_file_entry[c]", "c"},
        {"hosts_file_entry[d]", "d"},
        {"hosts_file_entry[e]", "e"},
    };
    EXPECT_EQ(asMap(r.facts), want);
    EXPECT_EQ(r.facts.front().field, "loopback_lookup");
    EXPECT_EQ(r.facts.back().field, "hosts_file_entry[e]");
}

TEST(ReportFacts, EmptyListsAndErrors) {
    Diagnostics d;
    d.HostsFile.EntriesPreview = {"error: open C:\\hosts: Access is denied."};
    d.Proxy.Env.HTTPS = "http://proxy:3128";
    const auto facts = asMap(extractFacts(d, "x").facts);
    EXPECT_EQ(facts.at("resolver_tls"), "none tested");
    EXPECT_EQ(facts.at("default_gateway"), "none");
    EXPECT_EQ(facts.at("dns_servers"), "none");
    EXPECT_EQ(facts.at("registry_dns"), "none");
    EXPECT_EQ(facts.at("loopback53"), "none");
    EXPECT_EQ(facts.at("proxy"), "Env vars: https_proxy");
    EXPECT_EQ(facts.at("missing_agent_files"), "none");
    EXPECT_EQ(facts.at("hosts_file_entries"), "error: open C:\\hosts: Access is denied.");
}

TEST(ReportFacts, EntriesOfOneNameNumbered) {
    Diagnostics d;
    d.Network.VirtualizationAdapters = {{"vEthernet", "Hyper-V 1", "", true},
                                        {"vEthernet", "Hyper-V 2", "", true},
                                        {"vEthernet", "Hyper-V 3", "", false}};
    std::vector<std::string> fields, labels;
    for (const Fact& f : extractFacts(d, "x").facts) {
        if (!f.field.starts_with("virtualization_adapter[")) continue;
        fields.push_back(f.field);
        labels.push_back(f.label);
    }
    EXPECT_EQ(fields, (std::vector<std::string>{"virtualization_adapter[vEthernet]",
                                                "virtualization_adapter[vEthernet] #2",
                                                "virtualization_adapter[vEthernet] #3"}));
    EXPECT_EQ(labels.back(), "virtualization adapter vEthernet #3");
}

std::vector<std::string> texts(const std::vector<IssueRef>& list) {
    std::vector<std::string> out;
    for (const IssueRef& i : list) out.push_back(i.code + " " + i.text);
    return out;
}

TEST(ReportDiff, IssuesByCodeAndTextFactsByField) {
    ReportFacts before, after;
    before.hostname = after.hostname = "PC-1";
    before.timestamp = "2026-12-14T10:00:00Z";
    after.timestamp = "2026-12-14T11:00:00Z";
    after.time = before.time + std::chrono::hours(1);
    before.issues = {{"gateway-unreachable", "Gateway ping failed", "", {}},
                     {"other", "Twice", "", {}},
                     {"other", "Twice", "", {}},
                     {"api-tls-failed", "TLS to a (1.1.1.1) failed: x", "", {}}};
    after.issues = {{"api-tls-failed", "TLS to a (1.1.1.1) failed: y", "", {}},
                    {"other", "Twice", "", {}},
                    {"gateway-unreachable", "Gateway ping failed", "", {}}};
    before.facts = {{"default_gateway", "default gateway", "192.168.1.1"},
                    {"agent_version", "agent version", "3.2.0"},
                    {"vpn_like_adapter[VPN]", "VPN-like adapter VPN", "TAP, inactive"},
                    {"loopback53", ":53 listeners", "none"}};
    after.facts = {{"default_gateway", "default gateway", "192.168.1.1"},
                   {"agent_version", "agent version", "3.2.1"},
                   {"vpn_like_adapters", "VPN-like adapters", "none"},
                   {"loopback53[UDP 127.0.0.1:53]", ":53 listener UDP 127.0.0.1:53", "pid 1"}};
    const ReportDiff d = diffReports(before, after);
    EXPECT_EQ(
        texts(d.resolved),
        (std::vector<std::string>{"other Twice", "api-tls-failed TLS to a (1.1.1.1) failed: x"}));
    EXPECT_EQ(texts(d.added),
              (std::vector<std::string>{"api-tls-failed TLS to a (1.1.1.1) failed: y"}));
    EXPECT_EQ(texts(d.unchanged),
              (std::vector<std::string>{"other Twice", "gateway-unreachable Gateway ping failed"}));
    ASSERT_EQ(d.changes.size(), 3u);
    EXPECT_EQ(d.changes[0].field, "agent_version");
    EXPECT_EQ(d.changes[0].oldValue, "3.2.0");
    EXPECT_EQ(d.changes[0].newValue, "3.2.1");
    // An entry gone; the "none" that takes its list's place is no change of its own.
    EXPECT_EQ(d.changes[1].field, "vpn_like_adapter[VPN]");
    EXPECT_EQ(d.changes[1].newValue, std::nullopt);
    EXPECT_EQ(d.changes[2].field, "loopback53[UDP 127.0.0.1:53]");
    EXPECT_EQ(d.changes[2].oldValue, std::nullopt);
    EXPECT_TRUE(d.warnings.empty());
}

TEST(ReportDiff, WarnsOfOtherHostsAndRunsOutOfOrder) {
    ReportFacts a, b;
    a.hostname = "PC-1";
    b.hostname = "PC-2";
    a.timestamp = "2026-12-14T11:00:00Z";
    b.timestamp = "2026-12-14T10:00:00Z";
    a.time = b.time + std::chrono::hours(1);
    const ReportDiff d = diffReports(a, b);
    ASSERT_EQ(d.warnings.size(), 2u);
    EXPECT_EQ(d.warnings[0],
              "the reports are of different hosts (PC-1 and PC-2); compared all the same");
    EXPECT_EQ(d.warnings[1],
              "the old report was made after the new one (2026-12-14T11:00:00Z "
              "and 2026-12-14T10:00:00Z)");
}

}  // namespace
}  // namespace velkaro::triage
