// The finding rules. On reports the collector made for each rule's scenario
// (tests/testdata/reports/rules): the rule fires with its subject and
// evidence, no other rule beyond the summary's own checks does, the healthy
// machine has no finding at all; a report of another version is judged from
// what it holds, never from a key it lacks. On small records: the edges of
// each condition. And the list of codes in docs/velkarotriage.md is the
// `rules` output.
#include "triage/rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "test_support.h"
#include "triage/cli.h"
#include "triage/diff.h"
#include "triage/json_out.h"
#include "triage/report_facts.h"

namespace velkaro::triage {
namespace {

// The codes of the summary's own checks: a scenario may fire these beside its rule.
const std::set<std::string> kSummaryCodes = {
    "agent-not-running",    "gateway-unreachable",   "internet-unreachable",
    "canary-lookup-failed", "registry-dns-zero",     "registry-dns-public",
    "api-tls-failed",       "proxy-detection-error", "agent-files-missing"};

// A report that fails to load is recorded with EXPECT, since gtest's ASSERT macros only compile in
// functions returning void. The caller therefore goes on with whatever facts came back, and the
// first failure in the log is the one to read.
ReportFacts loaded(const std::string& relative) {
    const std::string path = test::testdataPath("reports/" + relative).string();
    LoadedFacts f = loadFacts(path);
    EXPECT_TRUE(f.ok) << relative << ": " << f.error;
    return f.facts;
}

// The pointers point into r.findings, so the ReportFacts must outlive the result: keep it in a
// named variable, never pass a temporary. The order is that of the findings.
std::vector<const Finding*> withCode(const ReportFacts& r, const std::string& code) {
    std::vector<const Finding*> out;
    for (const Finding& f : r.findings)
        if (f.code == code) out.push_back(&f);
    return out;
}

// The first entry with the key wins. A missing key gives a readable text instead of an empty
// string, so the search in the caller fails and its message names the key that was expected.
std::string evidenceValue(const Finding& f, const std::string& key) {
    for (const Evidence& e : f.evidence)
        if (e.key == key) return e.value;
    return "(no evidence " + key + ")";
}

// Serves both as the text of failure messages and as a value to compare: two reports match when
// they have the same codes and subjects in the same order, whatever their evidence says. One
// finding with a subject reads "vpn-connected[Tunnel] ".
std::string codesOf(const ReportFacts& r) {
    std::string out;
    for (const Finding& f : r.findings) out += f.code + (f.subject ? "[" + *f.subject + "] " : " ");
    return out;
}

TEST(FindingRules, EachScenarioFiresItsRuleAndNoOther) {
    struct Case {
        const char* file;
        const char* code;
        std::optional<std::string> subject;
        const char* key;    // one piece of its evidence
        const char* value;  // and what that value holds
    };
    // An absent subject is not an empty one: these rows demand that the finding has no subject at
    // all.
    const std::optional<std::string> none;
    const Case cases[] = {
        {"agent-lookup-failed", "agent-lookup-failed", none, "dns.loopback_lookup.error",
         "exit status 1"},
        {"upstream-lookup-failed", "upstream-lookup-failed", "127.0.0.2",
         "dns.upstream_lookup.error", "exit status 1"},
        {"agent-not-listening", "agent-not-listening", none, "network.loopback53_listeners",
         "none listed"},
        {"port53-taken-german", "port53-taken", "dnscrypt-proxy.exe (pid 2208)",
         "network.loopback53_listeners[1]", "UDP 127.0.0.1:53 pid 2208 dnscrypt-proxy.exe"},
        {"adapter-dns-bypass", "adapter-dns-bypass", "Wireless LAN adapter Wi-Fi",
         "network.adapters_dns[8].dns_servers", "192.168.1.1"},
        {"ipv6-dns-bypass", "ipv6-dns-bypass", "Wireless LAN adapter Wi-Fi",
         "network.ipconfig_lines[123]", "fe80::1%11"},
        {"vpn-connected", "vpn-connected", "Unknown adapter Local Area Connection",
         "network.vpn_like_adapters[1].ipv4", "10.8.0.2"},
        {"hosts-file-override", "hosts-file-override", "canary.example.test",
         "hosts_file.entries_preview[0]", "0.0.0.0         canary.example.test"},
        {"api-name-unresolved", "api-name-unresolved", "api.unresolved.example.test",
         "apis[1].lookup_error", "api.unresolved.example.test"},
        {"resolvers-unreachable", "resolvers-unreachable", none, "resolver_tls[0].error",
         "127.0.0.2:443"},
        {"tls-intercepted", "tls-intercepted", "Test Inspection CA", "apis[0].tls_tests[0].error",
         "issued by \"Test Inspection CA\""},
        {"clock-suspect", "clock-suspect", none, "apis[0].tls_tests[0].error", "0x800b0101"},
        {"system-lookup-unstable", "system-lookup-unstable", none, "dns.canary_lookup.success",
         "true"},
        {"run-incomplete", "run-incomplete", none, "dns.system_lookup.error",
         "did not finish within 150 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ReportFacts r = loaded(std::string("rules/") + c.file + ".yaml");
        const auto found = withCode(r, c.code);
        // Must be an ASSERT, because front() on an empty vector is undefined. It ends the whole
        // test, so the rows after a scenario that did not fire are not run.
        ASSERT_FALSE(found.empty()) << codesOf(r);
        // Only the first finding of the rule is compared; a scenario may fire its rule more than
        // once, as the hosts file one does for two names.
        EXPECT_EQ(found.front()->subject, c.subject);
        EXPECT_NE(evidenceValue(*found.front(), c.key).find(c.value), std::string::npos)
            << evidenceValue(*found.front(), c.key);
        // Further findings of the same rule pass here, as do the summary's codes. Any other code
        // means that two rules overlap on one scenario.
        for (const Finding& f : r.findings)
            EXPECT_TRUE(f.code == c.code || kSummaryCodes.count(f.code)) << codesOf(r);
    }
}

TEST(FindingRules, TheHealthyMachineHasNoFinding) {
    const ReportFacts r = loaded("rules/healthy.yaml");
    // Stricter than the scenarios above: here even the summary's own codes count as a failure.
    EXPECT_TRUE(r.findings.empty()) << codesOf(r);
    EXPECT_EQ(r.versionWarning, "");
}

TEST(FindingRules, OneHostsFileFindingPerNameWhateverItsCase) {
    const ReportFacts r = loaded("rules/hosts-file-override.yaml");
    std::vector<std::string> subjects;
    // The subject is dereferenced unchecked, which relies on this rule giving one to each of its
    // findings. The comparison below is exact, so a name reported twice or left in capitals fails.
    for (const Finding* f : withCode(r, "hosts-file-override")) subjects.push_back(*f->subject);
    EXPECT_EQ(subjects, (std::vector<std::string>{"canary.example.test", "localhost"}));
}

TEST(FindingRules, AnotherVersionIsJudgedFromWhatItHolds) {
    const ReportFacts whole = loaded("rules/version-1.04.yaml");
    const ReportFacts source = loaded("rules/agent-lookup-failed.yaml");
    EXPECT_EQ(whole.versionWarning,
              "the report is of collector version 1.04; this velkarotriage reads version 1.05 "
              "(keys it does not know are skipped, missing ones shown as not in report)");
    // Equal codes, subjects and order are required, but not equal evidence.
    EXPECT_EQ(codesOf(whole), codesOf(source));

    // Cut inside `network`: the agent, the lookups and the listeners are not
    // in it, and nothing is judged from their absence.
    const ReportFacts cut = loaded("rules/version-1.04-cut.yaml");
    EXPECT_TRUE(cut.findings.empty()) << codesOf(cut);
    // Indexing the map with a field the report never listed inserts an empty string, so a fact
    // that vanished altogether also fails against "not in report". It must be shown as absent, not
    // dropped.
    std::map<std::string, std::string> facts;
    for (const Fact& f : cut.facts) facts[f.field] = f.value;
    for (const char* field : {"loopback_lookup", "upstream_lookup", "resolver_tls", "loopback53",
                              "agent_running", "agent_version", "proxy", "missing_agent_files",
                              "hosts_file_entries", "registry_dns", "vpn_like_adapters"})
        EXPECT_EQ(facts[field], "not in report") << field;

    const TriageRun shown = runTriage(
        {"show", test::testdataPath("reports/rules/version-1.04-cut.yaml").string()}, false);
    // The leading newline in the searched text requires the warning to start a line of its own,
    // after some earlier output.
    EXPECT_NE(shown.out.find("\nwarning: the report is of collector version 1.04; this "
                             "velkarotriage reads version 1.05"),
              std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("findings: none\n"), std::string::npos);

    // diff warns of it too, and the check matches across the versions.
    const ReportDiff d = diffReports(whole, source);
    ASSERT_EQ(d.warnings.size(), 1u);
    EXPECT_EQ(d.warnings[0], "old report: " + whole.versionWarning);
    ASSERT_EQ(d.stillFailing.size(), 1u);
    EXPECT_EQ(d.stillFailing[0].code, "agent-lookup-failed");
    // The same failure read from two collector versions must not look like a changed reason.
    EXPECT_FALSE(d.stillFailing[0].reasonChanged);
}

TEST(FindingRules, NothingIsJudgedFromAMissingSection) {
    // Only what every report begins with: no rule has a key to read.
    const LoadedReport r = parseReport(
        "version: \"0.9\"\ntimestamp: 2026-12-01T10:00:00Z\nsummary:\n    status: error\n"
        "    issues:\n        - Quellbox process not running\n    positives: []\nsystem:\n"
        "    hostname: PC-OLD\n");
    ASSERT_TRUE(r.ok) << r.error;
    // The record alone cannot tell a missing value from a default one: the agent's running flag is
    // false here only because the text has no such key. The second argument says which keys were
    // present, and that keeps the rules quiet. The issue sentence in the summary does not become a
    // finding either.
    EXPECT_TRUE(judgeReport(r.record, r.keys).empty());
    // The same record as if every key were there: an agent that is not running.
    const std::vector<Finding> all = judgeReport(r.record, KeysPresent::all());
    // With all keys marked present the defaults count as measurements, which shows that the empty
    // result above came from the keys and not from the record. The ASSERT guards front().
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().code, "agent-not-running");
}

TEST(FindingRules, CodesFromTheRecordNotTheSummarySentences) {
    // The summary says nothing is wrong; the record says the gateway is down.
    Diagnostics d;
    d.Version = "1.05";
    d.Agent.ProcessRunning = true;
    // The one fault in this record. The settings around it are needed because a record with all
    // keys present is judged on its defaults too, and a lookup left at false would add its own
    // code.
    d.Network.GatewayPing.Success = false;
    d.Network.GatewayPing.ExitCode = 1;
    d.Network.InternetPing.Success = true;
    d.DNS.SystemLookup.Success = d.DNS.CanaryLookup.Success = true;
    d.DNS.LoopbackLookup.Success = d.DNS.UpstreamLookup.Success = true;
    // The last field is true for the agent's own listener and false for another program's, as in
    // TheAgentAndPort53. Without such a row a running agent would count as not listening.
    d.Network.Loopback53 = {{"UDP", "127.0.0.1:53", "", 6120, "quellbox.exe", true}};
    d.Summary.Status = "ok";
    std::vector<std::string> codes;
    // The record has no APIs and no resolvers, and the exact comparison below shows that empty
    // lists fire neither the API rules nor resolvers-unreachable.
    for (const Finding& f : judgeReport(d, KeysPresent::all())) codes.push_back(f.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"gateway-unreachable"}));
}

// A machine with the agent running and answering, for the cases below to
// change one thing of.
Diagnostics running() {
    Diagnostics d;
    d.Version = "1.05";
    d.Agent.ProcessName = "quellbox.exe";
    d.Agent.ProcessRunning = true;
    d.Network.GatewayPing.Success = d.Network.InternetPing.Success = true;
    // This name, the API name and the resolver name below are the three service names that the
    // hosts file cases match against.
    d.DNS.CanaryFQDN = "canary.example.test";
    d.DNS.SystemLookup.Success = d.DNS.CanaryLookup.Success = true;
    d.DNS.LoopbackLookup.Success = d.DNS.UpstreamLookup.Success = true;
    d.Network.Loopback53 = {{"UDP", "127.0.0.1:53", "", 6120, "quellbox.exe", true}};
    // One API whose name resolves to one address, with one TLS test that succeeded. Tests below
    // index APIs[0].TLS[0] and Resolvers[0], so these entries have to stay.
    d.APIs = {{"api.example.test",
               {"192.0.2.5"},
               "",
               {{"192.0.2.5", "api.example.test", 443, true, "", 20}}}};
    d.Resolvers = {{"192.0.2.53", "dns.example.test", 443, true, "", 15}};
    return d;
}

// Judges the record as if every key were in the report, so each field a test leaves alone counts
// as measured. The result reads "code subject", or the bare code without a subject.
std::vector<std::string> codes(const Diagnostics& d) {
    std::vector<std::string> out;
    for (const Finding& f : judgeReport(d, KeysPresent::all())) {
        // Checked here so that each record judged through this helper also proves that its
        // findings carry evidence, without a line in every test.
        EXPECT_FALSE(f.evidence.empty()) << f.code;
        out.push_back(f.code + (f.subject ? " " + *f.subject : ""));
    }
    return out;
}

TEST(FindingRules, IPv6ServersFromTheAdapterTableAndTheIPConfigLines) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        // Windows' placeholders, with or without a zone index.
        {{"Ethernet adapter A:", "   DNS Servers . . . : fec0:0:0:ffff::1%1",
          "                       fec0:0:0:ffff::2%1", "                       fec0:0:0:ffff::3"},
         {}},
        // A router's link-local address counts; it stands on a continuation line.
        {{"Ethernet adapter A:", "   DNS Servers . . . : 127.0.0.1",
          "                       fe80::1%12"},
         {"ipv6-dns-bypass Ethernet adapter A"}},
        {{"Ethernet adapter A:", "   DNS Servers . . . : ::1"}, {}},
        {{"Ethernet adapter A:", "   DNS Servers . . . : 2001:db8::53"},
         {"ipv6-dns-bypass Ethernet adapter A"}},
        // An indented line of another setting is passed over; the next block
        // has its own servers.
        {{"Ethernet adapter A:", "   DNS Servers . . . : 127.0.0.1",
          "   NetBIOS over Tcpip. . . : Enabled",
          "Ethernet adapter B:", "   DNS Servers . . . : fe80::9%3"},
         {"ipv6-dns-bypass Ethernet adapter B"}},
        // German labels.
        {{"Ethernet-Adapter Ethernet:", "   DNS-Server  . . . : fe80::1%7"},
         {"ipv6-dns-bypass Ethernet-Adapter Ethernet"}},
    };
    for (const Case& c : cases) {
        Diagnostics d = running();
        d.Network.IPConfigLines = LineList(c.lines);
        EXPECT_EQ(codes(d), c.want) << testing::PrintToString(c.lines);
        d.Agent.ProcessRunning = false;  // nothing bypasses a stopped agent
        // The list is not empty now, since the stopped agent has a finding of its own; only the
        // bypass code must be gone.
        for (const std::string& code : codes(d))
            EXPECT_FALSE(code.starts_with("ipv6-dns-bypass")) << code;
    }
    Diagnostics d = running();
    d.Network.Adapters = {{"Wi-Fi", {"127.0.0.1", "2001:db8::1", "10.0.0.1"}, false, "ipconfig"}};
    EXPECT_EQ(codes(d),
              (std::vector<std::string>{"adapter-dns-bypass Wi-Fi", "ipv6-dns-bypass Wi-Fi"}));
}

TEST(FindingRules, HostsFileLinesNamingAServiceName) {
    struct Case {
        std::vector<std::string> preview;
        std::vector<std::string> want;
    };
    // Names are compared whole and without regard to case, and the subject is in lower case. In
    // the second row localhost is no finding because no service in running() has that name. Two
    // lines for dns.example.test, even with different addresses, give one finding. The last row is
    // an error text in place of entries, which must not be taken for names.
    const Case cases[] = {
        {{"0.0.0.0 Canary.Example.TEST"}, {"hosts-file-override canary.example.test"}},
        {{"127.0.0.1 localhost api.example.test # pinned"},
         {"hosts-file-override api.example.test"}},
        {{"10.0.0.1 dns.example.test", "10.0.0.2 dns.example.test"},
         {"hosts-file-override dns.example.test"}},
        {{"10.0.0.1 printer # canary.example.test"}, {}},  // only in the comment
        {{"canary.example.test 10.0.0.1"}, {}},            // the address, not a name
        {{"10.0.0.1 canary.example.test.evil"}, {}},
        {{"error: open C:\\Windows\\System32\\drivers\\etc\\hosts: Access is denied."}, {}},
    };
    for (const Case& c : cases) {
        Diagnostics d = running();
        d.HostsFile.EntriesPreview = c.preview;
        EXPECT_EQ(codes(d), c.want) << testing::PrintToString(c.preview);
    }
}

TEST(FindingRules, ACertificateOutOfItsValidityIsTheClockNotAnInterceptor) {
    struct Case {
        std::string error;
        std::vector<std::string> want;  // beside api-tls-failed
    };
    // The first row holds both the code 0x800b0101 and an issuer, yet only clock-suspect is
    // wanted: the validity check goes before the issuer check. With 0x800b010a the issuer is
    // reported and becomes the subject, Corp Inspection. A refused connection says nothing about a
    // certificate, so neither rule fires.
    const Case cases[] = {
        {"TLS handshake with 192.0.2.5:443: certificate verification failed: error 0x800b0101; "
         "presented \"api.example.test\" issued by \"Example Root\"",
         {"clock-suspect"}},
        {"TLS handshake with 192.0.2.5:443: certificate verify failed: certificate has expired",
         {"clock-suspect"}},
        {"TLS handshake with 192.0.2.5:443: certificate verify failed: certificate is not yet "
         "valid",
         {"clock-suspect"}},
        {"TLS handshake with 192.0.2.5:443: certificate verification failed: error 0x800b010a; "
         "presented \"api.example.test\" issued by \"Corp Inspection\"",
         {"tls-intercepted Corp Inspection"}},
        {"connect to 192.0.2.5:443: connection refused", {}},
    };
    for (const Case& c : cases) {
        Diagnostics d = running();
        d.APIs[0].TLS[0].Success = false;
        d.APIs[0].TLS[0].Error = c.error;
        // The failed test itself is reported in every row, with name and address as its subject;
        // the row adds the cause, which comes after it.
        std::vector<std::string> want = {"api-tls-failed api.example.test (192.0.2.5)"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(codes(d), want) << c.error;
    }
}

TEST(FindingRules, TheAgentAndPort53) {
    Diagnostics d = running();
    // The first two rows share a program and a pid and make one finding despite the two protocols.
    // The third has no program name, so its subject falls back to "unknown process" with the pid.
    d.Network.Loopback53 = {{"TCP", "127.0.0.1:53", "LISTENING", 2208, "dnscrypt-proxy.exe", false},
                            {"UDP", "127.0.0.1:53", "", 2208, "dnscrypt-proxy.exe", false},
                            {"UDP", "[::1]:53", "", 900, "", false}};
    EXPECT_EQ(codes(d), (std::vector<std::string>{"agent-not-listening",
                                                  "port53-taken dnscrypt-proxy.exe (pid 2208)",
                                                  "port53-taken unknown process (pid 900)"}));
    // A stopped agent: the other program is still in the way.
    d.Agent.ProcessRunning = false;
    // Agent-not-listening gives way to agent-not-running: a stopped agent is not also blamed for
    // having no listener.
    EXPECT_EQ(codes(d), (std::vector<std::string>{"agent-not-running",
                                                  "port53-taken dnscrypt-proxy.exe (pid 2208)",
                                                  "port53-taken unknown process (pid 900)"}));
}

TEST(FindingRules, Lookups) {
    struct Case {
        bool running, loopback, upstream, system, canary;
        std::vector<std::string> want;
    };
    // Columns are running, loopback, upstream, system, canary. The agent is blamed for a failed
    // loopback lookup only when it runs and the upstream lookup succeeded; if both fail, the
    // upstream is named instead. The last two rows show that canary-lookup-failed follows the
    // system lookup: it fires with system false and canary true, but not the other way round. Any
    // disagreement between those two is system-lookup-unstable.
    const Case cases[] = {
        {true, false, true, true, true, {"agent-lookup-failed"}},
        {false, false, true, true, true, {"agent-not-running"}},
        {true, false, false, true, true, {"upstream-lookup-failed 8.8.8.8"}},
        {true, true, true, false, true, {"canary-lookup-failed", "system-lookup-unstable"}},
        {true, true, true, true, false, {"system-lookup-unstable"}},
    };
    for (const Case& c : cases) {
        Diagnostics d = running();
        d.Agent.ProcessRunning = c.running;
        d.DNS.LoopbackLookup.Success = c.loopback;
        // Filled in for every row, though the address appears as a subject only in the row where
        // this lookup fails while the agent runs.
        d.DNS.UpstreamLookup = {"canary.example.test", "8.8.8.8", c.upstream, {}, "", "8.8.8.8"};
        d.DNS.SystemLookup.Success = c.system;
        d.DNS.CanaryLookup.Success = c.canary;
        EXPECT_EQ(codes(d), c.want);
    }
}

TEST(FindingRules, ResolversAndAPINames) {
    Diagnostics d = running();
    d.Resolvers.push_back({"192.0.2.54", "dns.example.test", 443, false, "timed out", 0});
    EXPECT_EQ(codes(d), std::vector<std::string>{});  // one still answers
    // Now both resolvers fail. The rule needs all of them down, and its finding has no subject
    // because it is about the whole list.
    d.Resolvers[0].Success = false;
    EXPECT_EQ(codes(d), std::vector<std::string>{"resolvers-unreachable"});
    // Starts afresh, or the two failed resolvers would add their finding to the API case.
    d = running();
    // An API whose name did not resolve has no addresses and no TLS tests, so only the lookup is
    // reported and not api-tls-failed as well.
    d.APIs.push_back({"api2.example.test", {}, "lookup api2.example.test: no such host", {}});
    EXPECT_EQ(codes(d), std::vector<std::string>{"api-name-unresolved api2.example.test"});
}

TEST(FindingRules, VPNAndRunIncomplete) {
    Diagnostics d = running();
    // Only the first adapter is connected: it has an address and its flag is set. The other has
    // neither and must not appear.
    d.Network.VPNLikeAdapters = {{"Tunnel", "TAP", "10.8.0.2", true}, {"Other", "TAP", "", false}};
    // One text fires two rules: as an error it is a proxy detection failure, and its "did not
    // finish within" marks the run as incomplete.
    d.Proxy.WinHTTP.Proxy = "error: did not finish within 150 s";
    EXPECT_EQ(codes(d), (std::vector<std::string>{"proxy-detection-error", "run-incomplete",
                                                  "vpn-connected Tunnel"}));
}

// diff by check: the same code and subject in both reports is the same check.
TEST(FindingRules, DiffByCheckNotByText) {
    struct Case {
        const char *oldFile, *newFile;
        std::vector<std::string> fixed, added, still;  // "code subject", reason changed marked "*"
        std::vector<std::string> changedFacts;         // some of the facts that changed
    };
    // In the second row the subject of agent-files-missing is the folder, not the files. That is
    // why going from six missing files to one stays the same check with a changed reason, and does
    // not show as one finding fixed and another added.
    const Case cases[] = {
        // Still failing with another reason: an expired certificate, then an interceptor's.
        {"rules/clock-suspect.yaml",
         "rules/tls-intercepted.yaml",
         {"clock-suspect"},
         {"tls-intercepted Test Inspection CA"},
         {"api-tls-failed localhost (127.0.0.1) *"},
         {}},
        // Six files missing, then one.
        {"german.yaml",
         "rules/port53-taken-german.yaml",
         {"resolvers-unreachable", "api-tls-failed localhost (127.0.0.1)"},
         {},
         {"agent-not-running", "port53-taken dnscrypt-proxy.exe (pid 2208)",
          "agent-files-missing C:\\Program Files\\Velkaro\\Quellbox *"},
         {"missing_agent_files"}},
        // A new hosts file line.
        {"rules/healthy.yaml",
         "rules/hosts-file-override.yaml",
         {},
         {"hosts-file-override canary.example.test", "hosts-file-override localhost"},
         {},
         {"hosts_file_entry[0.0.0.0         canary.example.test     # blocked by a filter list]",
          "hosts_file_entry[127.0.0.1       LOCALHOST]", "hosts_file_entries"}},
        // A fixed finding.
        {"rules/agent-lookup-failed.yaml",
         "rules/healthy.yaml",
         {"agent-lookup-failed"},
         {},
         {},
         {}},
    };
    // Turns a finding change into the notation of the table. The star is added for any of the
    // three lists, so the fixed and added columns, which have none, also state that no reason
    // change is flagged there.
    auto names = [](const std::vector<FindingChange>& list) {
        std::vector<std::string> out;
        for (const FindingChange& c : list)
            out.push_back(c.code + (c.subject ? " " + *c.subject : "") +
                          (c.reasonChanged ? " *" : ""));
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.oldFile) + " -> " + c.newFile);
        const ReportFacts o = loaded(c.oldFile), n = loaded(c.newFile);
        const ReportDiff d = diffReports(o, n);
        EXPECT_EQ(names(d.fixed), c.fixed);
        EXPECT_EQ(names(d.newFindings), c.added);
        EXPECT_EQ(names(d.stillFailing), c.still);
        // Only a sample of the changed facts is looked for. Other changes are allowed, and an
        // empty list checks nothing.
        for (const std::string& field : c.changedFacts)
            EXPECT_TRUE(std::any_of(d.changes.begin(), d.changes.end(), [&](const Change& ch) {
                return ch.field == field;
            })) << field;
        // One direction only: a flagged reason must come with different evidence, but differing
        // evidence without the flag is not reported here.
        for (const FindingChange& s : d.stillFailing)
            if (s.reasonChanged) EXPECT_NE(s.oldEvidence, s.newEvidence);
    }
    // The text names the check once, with what its evidence was and is.
    const TriageRun run =
        runTriage({"diff", test::testdataPath("reports/german.yaml").string(),
                   test::testdataPath("reports/rules/port53-taken-german.yaml").string()},
                  false);
    EXPECT_NE(run.out.find("  agent-files-missing (warning)  C:\\Program Files\\Velkaro\\Quellbox  "
                           "reason changed\n"
                           "    old  agent_artifacts.missing_files: quellbox.exe, settings.json, "
                           "policy.json, VelkaroRootCertificate, service.log, upgrade.log\n"
                           "    new  agent_artifacts.missing_files: upgrade.log\n"),
              std::string::npos)
        << run.out;
}

TEST(FindingRules, TheTable) {
    // The set holds views into the rule table and is still read after the loop, so the table has
    // to outlive it.
    std::set<std::string_view> seen;
    for (const Rule& r : findingRules()) {
        // insert() returns false in second when the code is already there. Codes must be unique,
        // since diff matches checks by code and subject.
        EXPECT_TRUE(seen.insert(r.code).second) << "twice: " << r.code;
        EXPECT_FALSE(r.title.empty() || r.checks.empty() || r.nextStep.empty()) << r.code;
        for (std::string_view text : {r.title, r.checks, r.nextStep})
            EXPECT_EQ(text.find('\n'), std::string_view::npos) << r.code;
    }
    // Keeps the allowance list at the top in step with the table: a code renamed there would
    // otherwise linger in the list unnoticed.
    for (const std::string& code : kSummaryCodes) EXPECT_TRUE(seen.count(code)) << code;
}

TEST(FindingRules, RulesAsJSON) {
    const TriageRun run = runTriage({"rules", "--format", "json"}, false);
    EXPECT_EQ(run.exitCode, 0);
    const JSON doc = JSON::parse(run.out);
    // The equal size is asserted first because the loop indexes both lists with the same i. The
    // order must be that of the table too.
    ASSERT_EQ(doc.size(), findingRules().size());
    for (size_t i = 0; i < doc.size(); ++i) {
        const Rule& r = findingRules()[i];
        // The whole object is compared, so an extra key, such as the title, fails just as a
        // missing one does.
        EXPECT_EQ(doc[i], JSON({{"code", r.code},
                                {"severity", severityName(r.severity)},
                                {"checks", r.checks},
                                {"next_step", r.nextStep}}));
    }
}

TEST(FindingRules, TheDocsListTheRulesOutput) {
    // Between two marker lines, indented by four spaces as a code block.
    const std::string readme =
        test::readFileBytes(test::testdataPath("../../docs/velkarotriage.md"));
    // The begin marker includes its newline, so the block starts on the line after it. The end
    // marker has none, so what follows it does not matter.
    const std::string begin = "<!-- velkarotriage rules: begin -->\n";
    const std::string end = "<!-- velkarotriage rules: end -->";
    const size_t from = readme.find(begin), to = readme.find(end);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::string listed;
    // Both markers must have been found, and in this order, before the length is computed: npos or
    // a reversed pair would make the unsigned subtraction wrap. The view borrows from readme,
    // which stays unchanged during the loop.
    std::string_view block(readme.data() + from + begin.size(), to - from - begin.size());
    while (!block.empty()) {
        const size_t nl = block.find('\n');
        std::string_view line = block.substr(0, nl);
        // Drops the line and its newline. A last line without a newline has nl at npos, where nl +
        // 1 would wrap to 0 and the loop would never end, so the rest is dropped instead.
        block.remove_prefix(nl == std::string_view::npos ? block.size() : nl + 1);
        if (line.empty()) continue;  // the blank lines around the block
        // Guarantees the four characters that substr(4) removes below, and catches a line in the
        // docs that would fall outside the code block.
        ASSERT_TRUE(line.starts_with("    ")) << line;
        listed += std::string(line.substr(4)) + "\n";
    }
    const TriageRun run = runTriage({"rules"}, false);
    // Compared byte for byte, so any change to the rules output needs the same change in the docs.
    // Empty lines were skipped above, so a blank line in the output would have to stand in the
    // docs as four spaces.
    EXPECT_EQ(listed, run.out);
}

}  // namespace
}  // namespace velkaro::triage
