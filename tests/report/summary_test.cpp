#include "report/summary.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velkaro {
namespace {

using Strings = std::vector<std::string>;

const std::string kAgentRunning = "Quellbox process running";
const std::string kGateway = "Gateway reachable";
const std::string kInternet = "Internet reachable";
const std::string kCanary = "Canary lookup successful";
const std::string kRegistry = "Captured registry DNS (current vs DHCP)";
const std::string kLoopback = "Loopback DNS listener detected on :53";
const std::string kNoProxy = "No proxy detected (WinHTTP/WinINET/env)";
const std::string kFiles = "Agent files present (config/log/certificate)";

/// A run in which every judged check passed, the way the collectors leave it:
/// WinHTTP says "direct", WinINET's query worked and set nothing.
Diagnostics passingRun() {
    Diagnostics d;
    d.Agent.ProcessRunning = true;
    d.Network.GatewayPing.Success = true;
    d.Network.InternetPing.Success = true;
    d.DNS.SystemLookup.Success = true;
    d.DNS.SystemLookup.IPs = {"192.0.2.10"};
    d.Artifacts.AllPresent = true;
    d.Proxy.WinHTTP.Proxy = "direct";
    d.Proxy.WinINET.RawOutput =
        "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
        "Settings\r\n    ProxyEnable    REG_DWORD    0x0\r\n";
    return d;
}

RegistryDNS registryEntry(std::string iface, Strings nameServer, Strings dhcp) {
    RegistryDNS r;
    r.Interface = std::move(iface);
    r.NameServer = std::move(nameServer);
    r.DhcpNameServer = std::move(dhcp);
    return r;
}

TLSConnectivity tlsTest(std::string address, bool success, std::string error = "") {
    TLSConnectivity t;
    t.Address = std::move(address);
    t.ServerName = "api.example";
    t.Port = 443;
    t.Success = success;
    t.Error = std::move(error);
    return t;
}

struct SummaryCase {
    const char* name;
    std::function<void(Diagnostics&)> change;
    std::string status;
    Strings issues;
    Strings positives;
};

TEST(CollectSummaryTest, RulesInOrderAndStatus) {
    const SummaryCase cases[] = {
        {"everything passes",
         [](Diagnostics&) {},
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary, kNoProxy, kFiles}},
        {"agent not running",
         [](Diagnostics& d) { d.Agent.ProcessRunning = false; },
         "warning",
         {"Quellbox process not running"},
         {kGateway, kInternet, kCanary, kNoProxy, kFiles}},
        {"no default gateway, internet and lookup fine",
         [](Diagnostics& d) {
             d.Network.GatewayPing = CommandResult{"", false, -1, "no default gateway found"};
         },
         "warning",
         {"Gateway ping failed"},
         {kAgentRunning, kInternet, kCanary, kNoProxy, kFiles}},
        {"only the gateway answers",
         [](Diagnostics& d) { d.Network.InternetPing.Success = false; },
         "warning",
         {"Internet ping failed"},
         {kAgentRunning, kGateway, kCanary, kNoProxy, kFiles}},
        {"both pings fail",
         [](Diagnostics& d) {
             d.Network.GatewayPing.Success = false;
             d.Network.InternetPing.Success = false;
         },
         "error",
         {"Gateway ping failed", "Internet ping failed"},
         {kAgentRunning, kCanary, kNoProxy, kFiles}},
        {"system lookup fails with empty error, second lookup fine",
         [](Diagnostics& d) {
             d.DNS.SystemLookup = DNSTestResult{};
             d.DNS.CanaryLookup.Success = true;
         },
         "error",
         {"Canary lookup failed: "},
         {kAgentRunning, kGateway, kInternet, kNoProxy, kFiles}},
        {"system lookup fails with a reason",
         [](Diagnostics& d) {
             d.DNS.SystemLookup.Success = false;
             d.DNS.SystemLookup.Error = "lookup canary.example: no such host";
         },
         "error",
         {"Canary lookup failed: lookup canary.example: no such host"},
         {kAgentRunning, kGateway, kInternet, kNoProxy, kFiles}},
        {"other lookups and adapters are not judged",
         [](Diagnostics& d) {
             d.DNS.LoopbackLookup.Error = "timeout";
             d.DNS.UpstreamLookup.Error = "timeout";
             d.Network.VPNLikeAdapters.push_back(AdapterInfo{"vpn", "TAP", "10.8.0.2", true});
             d.APIs.push_back(APIReachability{"api.example", {}, "no such host", {}});
         },
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary, kNoProxy, kFiles}},
        {"DNS suffixes condensed",
         [](Diagnostics& d) {
             d.Network.DNSSuffixes.PrimarySuffix = "corp";
             d.Network.DNSSuffixes.ConnectionSuffixes = {"a", "A", "b"};
             d.Network.DNSSuffixes.SuffixSearchList = {"corp"};
             d.Network.DNSSuffixes.Source = "ipconfig";
         },
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary,
          "DNS suffix: primary=corp; connection=a,b; search=corp", kNoProxy, kFiles}},

        // Registry overrides.
        {"registry 0.0.0.0 beats public",
         [](Diagnostics& d) {
             d.Network.RegistryDNS = {registryEntry("X", {"0.0.0.0", "8.8.8.8"}, {"192.168.1.1"})};
         },
         "warning",
         {"Registry DNS override uses 0.0.0.0 on X (current=0.0.0.0,8.8.8.8)"},
         {kAgentRunning, kGateway, kInternet, kCanary, kRegistry, kNoProxy, kFiles}},
        {"registry public override",
         [](Diagnostics& d) {
             d.Network.RegistryDNS = {
                 registryEntry("{1A2B}", {"10.0.0.5", "1.1.1.1"}, {"192.168.1.1"})};
         },
         "warning",
         {"Registry DNS override uses public IP on {1A2B} (current=10.0.0.5,1.1.1.1)"},
         {kAgentRunning, kGateway, kInternet, kCanary, kRegistry, kNoProxy, kFiles}},
        {"registry loopback override gives nothing",
         [](Diagnostics& d) {
             d.Network.RegistryDNS = {registryEntry("X", {"127.0.0.1"}, {"192.168.1.1"})};
         },
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary, kRegistry, kNoProxy, kFiles}},
        {"registry private and link-local override gives nothing",
         [](Diagnostics& d) {
             d.Network.RegistryDNS = {
                 registryEntry("X", {"10.0.0.5", "169.254.0.1", "fd00::53"}, {"192.168.1.1"})};
         },
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary, kRegistry, kNoProxy, kFiles}},
        {"registry word that is not an address counts as public",
         [](Diagnostics& d) {
             d.Network.RegistryDNS = {registryEntry("X", {"dns.corp"}, {"192.168.1.1"})};
         },
         "warning",
         {"Registry DNS override uses public IP on X (current=dns.corp)"},
         {kAgentRunning, kGateway, kInternet, kCanary, kRegistry, kNoProxy, kFiles}},
        {"registry IPv6 link-local is not private",
         [](Diagnostics& d) {
             d.Network.RegistryDNS = {registryEntry("X", {"fe80::1"}, {"fe80::2"})};
         },
         "warning",
         {"Registry DNS override uses public IP on X (current=fe80::1)"},
         {kAgentRunning, kGateway, kInternet, kCanary, kRegistry, kNoProxy, kFiles}},
        {"registry same set in another order and case gives nothing",
         [](Diagnostics& d) {
             d.Network.RegistryDNS = {
                 registryEntry("X", {"8.8.8.8", "2001:DB8::1"}, {"2001:db8::1", "8.8.8.8"})};
         },
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary, kRegistry, kNoProxy, kFiles}},
        {"registry with only one list gives nothing",
         [](Diagnostics& d) {
             d.Network.RegistryDNS = {registryEntry("X", {"8.8.8.8"}, {}),
                                      registryEntry("Y", {}, {"0.0.0.0"})};
         },
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary, kRegistry, kNoProxy, kFiles}},
        {"registry entries judged one by one, in order",
         [](Diagnostics& d) {
             d.Network.RegistryDNS = {registryEntry("A", {"9.9.9.9"}, {"10.0.0.1"}),
                                      registryEntry("B", {"10.0.0.1"}, {"10.0.0.1"}),
                                      registryEntry("C", {"0.0.0.0"}, {"10.0.0.1"})};
         },
         "warning",
         {"Registry DNS override uses public IP on A (current=9.9.9.9)",
          "Registry DNS override uses 0.0.0.0 on C (current=0.0.0.0)"},
         {kAgentRunning, kGateway, kInternet, kCanary, kRegistry, kNoProxy, kFiles}},

        // TLS probes and listeners.
        {"API TLS failures across two hosts, in order",
         [](Diagnostics& d) {
             d.APIs.push_back(APIReachability{
                 "api.example",
                 {"192.0.2.1", "192.0.2.2"},
                 "",
                 {tlsTest("192.0.2.1", false, "timeout"), tlsTest("192.0.2.2", true)}});
             d.APIs.push_back(APIReachability{
                 "auth.example",
                 {"192.0.2.3", "2001:db8::3"},
                 "",
                 {tlsTest("192.0.2.3", false, "refused"), tlsTest("2001:db8::3", false, "")}});
         },
         "warning",
         {"TLS to api.example (192.0.2.1) failed: timeout",
          "TLS to auth.example (192.0.2.3) failed: refused",
          "TLS to auth.example (2001:db8::3) failed: "},
         {kAgentRunning, kGateway, kInternet, kCanary, kNoProxy, kFiles}},
        {"loopback listener",
         [](Diagnostics& d) {
             d.Network.Loopback53.push_back(PortBinding{"UDP", "127.0.0.1:53", "", 1234});
         },
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary, kLoopback, kNoProxy, kFiles}},
        {"first successful resolver only, failures silent",
         [](Diagnostics& d) {
             d.Resolvers = {tlsTest("192.0.2.53", false, "timeout"),
                            tlsTest("192.0.2.54", false, "refused"), tlsTest("192.0.2.55", true),
                            tlsTest("192.0.2.56", true)};
             d.Resolvers[2].ServerName = "dns.example";
         },
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary, "Resolver TLS succeeded to 192.0.2.55",
          kNoProxy, kFiles}},

        // Proxy.
        {"WinHTTP error only",
         [](Diagnostics& d) {
             d.Proxy.WinHTTP.Proxy = "error: exec: \"netsh\": executable file not found";
         },
         "warning",
         {"Proxy detection error: error: exec: \"netsh\": executable file not found"},
         {kAgentRunning, kGateway, kInternet, kCanary, kFiles}},
        {"WinHTTP direct, WinINET server disabled, auto-detect",
         [](Diagnostics& d) {
             d.Proxy.WinINET.ProxyServer = "proxy.corp:8080";
             d.Proxy.WinINET.ProxyEnable = 0;
             d.Proxy.WinINET.AutoDetect = true;
         },
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary, "Proxy detected: WinINET auto-detect",
          kFiles}},
        {"WinHTTP Direct in other case",
         [](Diagnostics& d) { d.Proxy.WinHTTP.Proxy = " DiReCt\r\n"; },
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary, kNoProxy, kFiles}},
        {"WinHTTP direct access is a proxy text",
         [](Diagnostics& d) { d.Proxy.WinHTTP.Proxy = "direct access"; },
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary, "Proxy detected: WinHTTP=direct access",
          kFiles}},
        {"WinINET server enabled, with override",
         [](Diagnostics& d) {
             d.Proxy.WinINET.ProxyServer = " proxy.corp:8080 (override: <local>) ";
             d.Proxy.WinINET.ProxyEnable = 1;
         },
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary,
          "Proxy detected: WinINET=proxy.corp:8080 (override: <local>)", kFiles}},
        {"PAC counts whatever ProxyEnable says",
         [](Diagnostics& d) { d.Proxy.WinINET.AutoConfigURL = "http://wpad.corp/proxy.pac"; },
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary,
          "Proxy detected: WinINET PAC=http://wpad.corp/proxy.pac", kFiles}},
        {"env HTTPS only, names not values",
         [](Diagnostics& d) { d.Proxy.Env.HTTPS = "http://user:****@proxy:3128"; },
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary, "Proxy detected: Env vars: https_proxy",
          kFiles}},
        {"env NoProxy alone",
         [](Diagnostics& d) { d.Proxy.Env.NoProxy = "localhost,.corp"; },
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary, kNoProxy, kFiles}},
        {"WinINET error together with a WinHTTP proxy",
         [](Diagnostics& d) {
             d.Proxy.WinHTTP.Proxy = "proxy.corp:3128";
             d.Proxy.WinINET.RawOutput = "error: exit status 1";
         },
         "warning",
         {"Proxy detection error: error: exit status 1"},
         {kAgentRunning, kGateway, kInternet, kCanary, "Proxy detected: WinHTTP=proxy.corp:3128",
          kFiles}},
        {"both proxy errors, WinHTTP first, untrimmed",
         [](Diagnostics& d) {
             d.Proxy.WinINET.RawOutput = "  ERROR: access denied\r\n";
             d.Proxy.WinHTTP.Proxy = "Error: netsh failed";
         },
         "warning",
         {"Proxy detection error: Error: netsh failed",
          "Proxy detection error:   ERROR: access denied\r\n"},
         {kAgentRunning, kGateway, kInternet, kCanary, kFiles}},
        {"every proxy part, in order",
         [](Diagnostics& d) {
             d.Proxy.WinHTTP.Proxy = "  wp:80 ";
             d.Proxy.WinINET = ProxyWinINET{"reg", 1, "ws:81", " http://pac ", true, ""};
             d.Proxy.Env = ProxyEnv{"http://e:82", "http://e:83", "x"};
         },
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary,
          "Proxy detected: WinHTTP=wp:80; WinINET=ws:81; WinINET PAC=http://pac; WinINET "
          "auto-detect; Env vars: http_proxy,https_proxy",
          kFiles}},

        // Agent files and everything at once.
        {"missing agent files",
         [](Diagnostics& d) {
             d.Artifacts.Missing = {"a", "b"};
         },
         "warning",
         {"Missing agent files: a, b"},
         {kAgentRunning, kGateway, kInternet, kCanary, kNoProxy}},
        // The inspection itself failed: nothing is known missing, nothing present.
        {"agent folder not inspected",
         [](Diagnostics& d) {
             d.Artifacts.AllPresent = false;
             d.Artifacts.Required = {RequiredFileStatus{"quellbox.exe", false, 0, "timed out"}};
         },
         "ok",
         {},
         {kAgentRunning, kGateway, kInternet, kCanary, kNoProxy}},
        {"every rule failing, issues in rule order",
         [](Diagnostics& d) {
             d.Agent.ProcessRunning = false;
             d.Network.GatewayPing.Success = false;
             d.Network.InternetPing.Success = false;
             d.DNS.SystemLookup = DNSTestResult{"c.example", "system", false, {}, "timeout"};
             d.Network.RegistryDNS = {registryEntry("X", {"8.8.4.4"}, {"10.0.0.1"})};
             d.APIs.push_back(APIReachability{
                 "api.example", {"192.0.2.1"}, "", {tlsTest("192.0.2.1", false, "reset")}});
             d.Resolvers = {tlsTest("192.0.2.53", false, "timeout")};
             d.Proxy.WinHTTP.Proxy = "error: boom";
             d.Artifacts.Missing = {"config"};
         },
         "error",
         {"Quellbox process not running", "Gateway ping failed", "Internet ping failed",
          "Canary lookup failed: timeout",
          "Registry DNS override uses public IP on X (current=8.8.4.4)",
          "TLS to api.example (192.0.2.1) failed: reset", "Proxy detection error: error: boom",
          "Missing agent files: config"},
         {kRegistry}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Diagnostics d = passingRun();
        c.change(d);
        const Summary s = collectSummary(d);
        EXPECT_EQ(s.Status, c.status);
        EXPECT_EQ(s.Issues, c.issues);
        EXPECT_EQ(s.Positives, c.positives);
    }
}

TEST(CollectSummaryTest, SameRecordSameSummary) {
    Diagnostics d = passingRun();
    d.Network.DNSSuffixes.ConnectionSuffixes = {"a", "A"};
    d.Network.RegistryDNS = {registryEntry("X", {"0.0.0.0"}, {"10.0.0.1"})};
    d.Resolvers = {tlsTest("192.0.2.53", true)};
    d.Proxy.WinINET.RawOutput = "error: denied";
    d.Proxy.Env.HTTP = "http://proxy:3128";
    d.Artifacts.Missing = {"log"};
    const Diagnostics before = d;

    const Summary first = collectSummary(d);
    const Summary second = collectSummary(d);
    EXPECT_EQ(first.Status, second.Status);
    EXPECT_EQ(first.Issues, second.Issues);
    EXPECT_EQ(first.Positives, second.Positives);
    // The record itself is left alone, its summary field included.
    EXPECT_EQ(d.Summary.Status, before.Summary.Status);
    EXPECT_EQ(d.Network.DNSSuffixes.ConnectionSuffixes,
              before.Network.DNSSuffixes.ConnectionSuffixes);
}

struct SuffixCase {
    DNSSuffixInfo info;
    std::string expected;
};

TEST(SummarizeDNSSuffixesTest, PartsWithValues) {
    const SuffixCase cases[] = {
        {{"corp", {"a", "A", "b"}, {"corp"}}, "primary=corp; connection=a,b; search=corp"},
        {{}, ""},
        // Fields the summary does not use say nothing on their own.
        {{"", {}, {}, true, "10.0.0.1", "ipconfig", "token too long"}, ""},
        {{"", {}, {"b.corp", " B.CORP", "a.corp"}}, "search=b.corp,a.corp"},
        {{"", {"x.corp"}, {}}, "connection=x.corp"},
        {{"corp", {}, {}}, "primary=corp"},
        // First forms are kept as they were written.
        {{"", {"Corp.Example", "corp.example"}, {}}, "connection=Corp.Example"},
        // Blank items dedupe to nothing and leave no bare label.
        {{"", {" "}, {"", "s"}}, "search=s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(summarizeDNSSuffixes(c.info), c.expected);
    }
}

}  // namespace
}  // namespace velkaro
