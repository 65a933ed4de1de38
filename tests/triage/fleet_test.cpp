// The roll-up over many machines, on small made-up reports: which report of a
// machine counts, the counts and their order, shares, and each output's
// escaping of hostile texts; and the search for report files.
#include "triage/fleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "test_support.h"
#include "triage/cli.h"
#include "triage/fleet_out.h"
#include "triage/json_out.h"

namespace velkaro::triage {
namespace {

namespace fs = std::filesystem;

FleetReport report(std::string file, std::string host, int seconds, std::string status,
                   std::vector<std::string> codes = {}) {
    FleetReport r;
    r.file = std::move(file);
    r.hostname = std::move(host);
    r.time = TimePoint(std::chrono::seconds(seconds));
    r.timestamp = "t" + std::to_string(seconds);
    r.status = std::move(status);
    // Each code an issue of the summary and a finding of the rule of that code.
    for (std::string& c : codes) {
        Severity severity = Severity::Warning;
        for (const Rule& rule : findingRules())
            if (rule.code == c) severity = rule.severity;
        r.findings.push_back({c, severity, std::nullopt});
        r.issues.push_back({c, "issue " + c});
    }
    r.agentRunning = true;
    r.agentVersion = "3.2.1";
    return r;
}

std::vector<std::string> files(const std::vector<FleetReport>& reports) {
    std::vector<std::string> out;
    for (const FleetReport& r : reports) out.push_back(r.file);
    return out;
}

TEST(FleetSummary, TheLatestReportOfAHostCounts) {
    struct Case {
        const char* name;
        std::vector<FleetReport> reports;
        std::vector<std::string> counted;
        std::vector<std::string> superseded;
    };
    const Case cases[] = {
        {"latest wins whatever the order",
         {report("b.yaml", "PC1", 300, "ok"), report("a.yaml", "PC1", 100, "error"),
          report("c.yaml", "PC1", 200, "warning")},
         {"b.yaml"},
         {"a.yaml", "c.yaml"}},
        {"equal times: the file name sorting first",
         {report("z.yaml", "PC1", 100, "ok"), report("m.yaml", "PC1", 100, "error")},
         {"m.yaml"},
         {"z.yaml"}},
        {"host names differing in case are two machines",
         {report("a.yaml", "pc1", 100, "ok"), report("b.yaml", "PC1", 50, "ok")},
         {"b.yaml", "a.yaml"},
         {}},
        {"machines by host name",
         {report("1.yaml", "zeta", 1, "ok"), report("2.yaml", "alpha", 1, "ok"),
          report("3.yaml", "", 1, "ok")},
         {"3.yaml", "2.yaml", "1.yaml"},
         {}},
    };
    for (const Case& c : cases) {
        const FleetSummary s = summarizeFleet(c.reports, {});
        EXPECT_EQ(s.reports, c.reports.size()) << c.name;
        EXPECT_EQ(files(s.machines), c.counted) << c.name;
        EXPECT_EQ(files(s.superseded), c.superseded) << c.name;
    }
}

TEST(FleetSummary, CountsOnlyTheReportsThatCount) {
    FleetReport tls = report("d.yaml", "D", 1, "warning", {"api-tls-failed", "api-tls-failed"});
    tls.interceptors = {"Inspection CA"};
    FleetReport oldTLS = tls;
    oldTLS.file = "d-old.yaml";
    oldTLS.time = TimePoint(std::chrono::seconds(0));
    oldTLS.interceptors = {"Other CA"};
    FleetReport noAgent = report("e.yaml", "E", 1, "error", {"agent-not-running", "other"});
    noAgent.agentRunning = false;
    FleetReport unknownVersion = report("f.yaml", "F", 1, "ok");
    unknownVersion.agentVersion = "";
    const FleetSummary s =
        summarizeFleet({report("a.yaml", "A", 1, "warning", {"gateway-unreachable", "other"}),
                        report("b.yaml", "B", 1, "warning", {"gateway-unreachable"}),
                        report("c.yaml", "C", 1, "ok"), tls, oldTLS, noAgent, unknownVersion},
                       {{"x.yaml", "not YAML"}});

    EXPECT_EQ(s.reports, 7u);
    EXPECT_EQ(s.machines.size(), 6u);
    EXPECT_EQ(s.ok, 2u);
    EXPECT_EQ(s.warning, 3u);
    EXPECT_EQ(s.error, 1u);
    ASSERT_EQ(s.unreadable.size(), 1u);

    // Most severe first, then most machines, then by code; a code twice on
    // one machine counts once.
    struct Row {
        std::string code;
        size_t machines;
        std::vector<std::string> hosts;
    };
    const std::vector<Row> want = {{"agent-not-running", 1, {"E"}},
                                   {"gateway-unreachable", 2, {"A", "B"}},
                                   {"other", 2, {"A", "E"}},
                                   {"api-tls-failed", 1, {"D"}}};
    ASSERT_EQ(s.issues.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(s.issues[i].code, want[i].code) << i;
        EXPECT_EQ(s.issues[i].machines, want[i].machines) << i;
        EXPECT_EQ(s.issues[i].hosts, want[i].hosts) << i;
    }
    // The superseded report's issuer is not counted.
    ASSERT_EQ(s.interceptors.size(), 1u);
    EXPECT_EQ(s.interceptors[0].name, "Inspection CA");
    EXPECT_EQ(s.interceptors[0].machines, 1u);

    ASSERT_EQ(s.agentVersions.size(), 2u);
    EXPECT_EQ(s.agentVersions[0].name, "3.2.1");
    EXPECT_EQ(s.agentVersions[0].machines, 4u);
    EXPECT_EQ(s.agentVersions[1].name, "");
    EXPECT_EQ(s.agentVersions[1].machines, 1u);
    EXPECT_EQ(s.noAgent, 1u);
}

TEST(FleetSummary, SharesRoundHalvesUp) {
    struct Case {
        size_t part, whole;
        double share;
        size_t percent;
    };
    const Case cases[] = {
        {0, 0, 0, 0},       {0, 7, 0, 0},       {7, 7, 1, 100},      {1, 3, 0.333, 33},
        {2, 3, 0.667, 67},  {1, 8, 0.125, 13},  {1, 2000, 0.001, 0}, {1, 2001, 0, 0},
        {1, 200, 0.005, 1}, {1, 201, 0.005, 0}, {5, 6, 0.833, 83},   {9999, 10000, 1, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shareOf(c.part, c.whole), c.share) << c.part << " of " << c.whole;
        EXPECT_EQ(percentOf(c.part, c.whole), c.percent) << c.part << " of " << c.whole;
    }
}

TEST(FleetOutput, CSVFieldsQuotedAsRFC4180) {
    struct Case {
        std::string field, quoted;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"lf\nonly", "\"lf\nonly\""},
        {"cr\ronly", "\"cr\ronly\""},
        {"'single' and ;", "'single' and ;"},
    };
    for (const Case& c : cases) EXPECT_EQ(csvField(c.field), c.quoted) << c.field;

    FleetReport r = report("a,b.yaml", "PC \"1\"", 1, "warning", {"other"});
    r.issues[0].text = "line one\nline two";
    const std::string csv = summaryCSV(summarizeFleet({r}, {}));
    EXPECT_EQ(csv,
              "hostname,file,timestamp,status,issues,agent_version,first_issue,findings\r\n"
              "\"PC \"\"1\"\"\",\"a,b.yaml\",t1,warning,1,3.2.1,\"line one\nline two\",other\r\n");
}

// Host names, issue texts, issuers and file names are whatever a report
// holds: none may open a tag, end an attribute or a table cell.
TEST(FleetOutput, HostileTextsAreEscapedInEveryFormat) {
    const std::string evil = "<script>alert('x')</script>\"|&";
    FleetReport r = report(evil + ".yaml", evil, 1, "warning", {"api-tls-failed"});
    r.issues[0].text = evil + " <img src=x onerror=alert(1)>";
    r.interceptors = {evil};
    r.agentVersion = evil;
    const FleetSummary s = summarizeFleet({r}, {{evil + "2.yaml", evil}});

    const std::string html = summaryHTML(s);
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    size_t scripts = 0;
    for (size_t at = 0; (at = html.find("<script", at)) != std::string::npos; ++at) ++scripts;
    EXPECT_EQ(scripts, 1u);  // the page's own
    const std::string escaped = "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;|&amp;";
    EXPECT_NE(html.find("<tr data-host=\"" + escaped + "\""), std::string::npos);
    EXPECT_NE(html.find("<tr data-issuer=\"" + escaped + "\">"), std::string::npos);
    EXPECT_EQ(html.find("http://"), std::string::npos);
    EXPECT_EQ(html.find("https://"), std::string::npos);
    EXPECT_EQ(html.find("src=\""), std::string::npos);
    EXPECT_EQ(html.find(" href="), std::string::npos);
    EXPECT_NE(html.find("default-src 'none'"), std::string::npos);

    const std::string md = summaryMarkdown(s, true);
    for (size_t at = 0; (at = md.find('<', at)) != std::string::npos; ++at)
        EXPECT_EQ(md[at - 1], '\\') << md;  // a backslash escape: text, not a tag
    // Each table row has exactly its own cell separators: no '|' from the text.
    for (size_t at = 0, end; (end = md.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = md.substr(at, end - at);
        if (!line.starts_with("| \\<script")) continue;
        size_t bars = 0;
        for (size_t i = 0; i < line.size(); ++i)
            if (line[i] == '|' && (i == 0 || line[i - 1] != '\\')) ++bars;
        EXPECT_TRUE(bars == 3 || bars == 4 || bars == 7) << line;
    }

    // Control characters never reach a terminal raw.
    FleetReport term = report("t.yaml", "PC\x1b]0;title\x07", 1, "ok");
    const std::string text = summaryText(summarizeFleet({term}, {}), true);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_NE(text.find("PC\\x1B]0;title\\x07"), std::string::npos) << text;
}

TEST(FleetOutput, JSONSchema) {
    FleetReport off = report("b.yaml", "B", 1, "error", {"agent-not-running"});
    off.agentRunning = false;
    const FleetSummary s = summarizeFleet(
        {report("a.yaml", "A", 1, "warning", {"other", "other", "gateway-unreachable"}), off,
         report("a-old.yaml", "A", 0, "ok")},
        {{"x.yaml", "not YAML"}});
    const JSON doc = JSON::parse(summaryJSON(s));
    auto keys = [](const JSON& j) {
        std::vector<std::string> k;
        for (const auto& [key, value] : j.items()) k.push_back(key);
        return k;
    };
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keys(doc), (Keys{"schema", "reports", "unreadable", "superseded", "status", "issues",
                               "findings", "interceptors", "agent_versions", "machines"}));
    EXPECT_EQ(doc["schema"], 1);
    EXPECT_EQ(doc["reports"], 3);
    EXPECT_EQ(doc["unreadable"], JSON::parse(R"([{"file": "x.yaml", "error": "not YAML"}])"));
    EXPECT_EQ(doc["superseded"],
              JSON::parse(R"([{"file": "a-old.yaml", "hostname": "A", "timestamp": "t0"}])"));
    EXPECT_EQ(doc["status"], JSON::parse(R"({"ok": 0, "warning": 1, "error": 1})"));
    EXPECT_EQ(keys(doc["status"]), (Keys{"ok", "warning", "error"}));
    EXPECT_EQ(doc["issues"][0],
              JSON::parse(R"({"code": "agent-not-running", "machines": 1, "share": 0.5,
                              "hosts": ["B"]})"));
    EXPECT_EQ(keys(doc["issues"][0]), (Keys{"code", "machines", "share", "hosts"}));
    // The same table with each code's severity.
    EXPECT_EQ(doc["findings"][0],
              JSON::parse(R"({"code": "agent-not-running", "severity": "error", "machines": 1,
                              "hosts": ["B"]})"));
    EXPECT_EQ(keys(doc["findings"][0]), (Keys{"code", "severity", "machines", "hosts"}));
    EXPECT_EQ(doc["interceptors"], JSON::array());
    EXPECT_EQ(doc["agent_versions"], JSON::parse(R"([{"version": "3.2.1", "machines": 1},
                              {"version": null, "machines": 1}])"));
    EXPECT_EQ(doc["machines"][0],
              JSON::parse(R"({"hostname": "A", "file": "a.yaml", "timestamp": "t1",
                              "status": "warning", "issues": ["other", "gateway-unreachable"],
                              "agent_version": "3.2.1"})"));
    EXPECT_EQ(keys(doc["machines"][0]),
              (Keys{"hostname", "file", "timestamp", "status", "issues", "agent_version"}));
    EXPECT_EQ(doc["machines"][1]["agent_version"], nullptr);
}

TEST(FleetOutput, ExportLineKeys) {
    FleetReport r = report("a.yaml", "A", 1, "warning", {"api-tls-failed"});
    r.interceptors = {"Inspection CA"};
    r.agentVersion = "";
    r.dnsServers = {"192.168.1.1", "fd00::1"};
    r.loopback53Processes = {"quellbox.exe", "pid 4"};
    const std::string line = exportJSONLine(r);
    ASSERT_TRUE(line.ends_with("}\n"));
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(JSON::parse(line), JSON::parse(R"({"file": "a.yaml", "hostname": "A",
        "timestamp": "t1", "status": "warning",
        "issues": [{"code": "api-tls-failed", "text": "issue api-tls-failed"}],
        "findings": [{"code": "api-tls-failed", "severity": "warning", "subject": null}],
        "interceptors": ["Inspection CA"], "agent_version": null, "agent_running": true,
        "default_gateway": null, "dns_servers": ["192.168.1.1", "fd00::1"], "proxy": null,
        "loopback_53_processes": ["quellbox.exe", "pid 4"]})"));
}

TEST(FleetOutput, AnEmptyFleet) {
    const FleetSummary s = summarizeFleet({}, {});
    EXPECT_EQ(summaryText(s, true),
              "reports     0 read, 0 could not be read\n"
              "machines    0: 0 error, 0 warning, 0 ok\n"
              "\n"
              "findings: none\n"
              "\n"
              "TLS interceptors: none\n"
              "\n"
              "agents\n"
              "  version      machines\n"
              "  not running         0\n"
              "\n"
              "machines (0)\n"
              "  host  time  status  issues  agent  first issue\n");
    EXPECT_EQ(summaryCSV(s),
              "hostname,file,timestamp,status,issues,agent_version,first_issue,findings\r\n");
    const JSON doc = JSON::parse(summaryJSON(s));
    EXPECT_EQ(doc["machines"], JSON::array());
    EXPECT_EQ(doc["agent_versions"], JSON::array());
    EXPECT_NE(summaryHTML(s).find("<table id=\"machines\">"), std::string::npos);

    test::TempDir dir;
    const TriageRun run = runTriage({"summary", "--format", "json", dir.path().string()}, false);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(JSON::parse(run.out)["reports"], 0);
}

TEST(FleetSearch, FoldersInByteOrderReportNamesOnly) {
    test::TempDir dir;
    for (const char* f :
         {"b.yaml", "a/z.yml", "a/B.YAML", "a-b.yaml", "c.txt", "d.yaml.bak", "a/deeper/x.Yml"})
        test::writeFileBytes(dir.path() / f, "x");
    fs::create_directories(dir.path() / "e.yaml");  // a folder named like a report
    fs::create_directories(dir.path() / "f");
    const std::string root = dir.path().string();
    // Joined with the separator the path given uses.
    const char sep = root.find('\\') != std::string::npos ? '\\' : '/';
    const FoundReports found = findReports({root});
    EXPECT_EQ(found.unreadable.size(), 0u);
    std::vector<std::string> want;
    for (std::string f : {"a/B.YAML", "a/deeper/x.Yml", "a/z.yml", "a-b.yaml", "b.yaml"}) {
        std::replace(f.begin(), f.end(), '/', sep);
        want.push_back(root + sep + f);
    }
    EXPECT_EQ(found.files, want);
}

TEST(FleetSearch, SameResultOnEveryThreadCount) {
    const std::string fleet = test::testdataPath("fleet").string();
    const FoundReports found = findReports({fleet});
    const ReadReports one = readReports(found.files, 1);
    for (unsigned threads : {2u, 3u, 8u, 0u}) {
        const ReadReports many = readReports(found.files, threads);
        EXPECT_EQ(files(many.reports), files(one.reports)) << threads;
        ASSERT_EQ(many.unreadable.size(), one.unreadable.size()) << threads;
        for (size_t i = 0; i < one.unreadable.size(); ++i) {
            EXPECT_EQ(many.unreadable[i].file, one.unreadable[i].file);
            EXPECT_EQ(many.unreadable[i].error, one.unreadable[i].error);
        }
    }
}

TEST(FleetSearch, ProgressEndsAtTheTotal) {
    const FoundReports found = findReports({test::testdataPath("fleet").string()});
    size_t calls = 0, lastDone = 0, lastTotal = 0;
    readReports(found.files, 2, [&](size_t done, size_t total) {
        ++calls;
        EXPECT_LE(lastDone, done);
        lastDone = done;
        lastTotal = total;
    });
    EXPECT_GE(calls, 1u);
    EXPECT_EQ(lastDone, found.files.size());
    EXPECT_EQ(lastTotal, found.files.size());
    // No files: no thread, no wait.
    EXPECT_TRUE(readReports({}, 4).reports.empty());
}

}  // namespace
}  // namespace velkaro::triage
