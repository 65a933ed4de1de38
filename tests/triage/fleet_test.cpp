// The roll-up over many machines, on small made-up reports: which report of a
// machine counts, the counts and their order, shares, and each output's
// escaping of hostile texts; and the search for report files.
#include "triage/fleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "test_support.h"
#include "thread_starts.h"
#include "triage/cli.h"
#include "triage/fleet_out.h"
#include "triage/json_out.h"
#include "triage/report_reader.h"

namespace velkaro::triage {
namespace {

namespace fs = std::filesystem;

// Most tests here build FleetReport values with report(), adjust single fields, and pass them to
// summarizeFleet with a list of unreadable files and sometimes a filter. The FleetSummary that
// comes back is checked directly or handed to the text, Markdown, HTML, CSV and JSON writers,
// whose output is searched or parsed; files() reduces report lists to names for comparing. The
// search tests start a step earlier, with findReports and readReports on real folders, and check
// that order, thread count and failed thread starts leave the result unchanged.
FleetReport report(std::string file, std::string host, int seconds, std::string status,
                   std::vector<std::string> codes = {}) {
    FleetReport r;
    r.file = std::move(file);
    r.hostname = std::move(host);
    // One number gives both the time that decides which report is latest and the text shown: 300
    // becomes 300 seconds and "t300".
    r.time = TimePoint(std::chrono::seconds(seconds));
    r.timestamp = "t" + std::to_string(seconds);
    r.status = std::move(status);
    // Each code an issue of the summary and a finding of the rule of that code.
    for (std::string& c : codes) {
        // A code that no rule knows stays a warning, which decides its place when issues are
        // sorted by severity.
        Severity severity = Severity::Warning;
        for (const Rule& rule : findingRules())
            if (rule.code == c) severity = rule.severity;
        r.findings.push_back({c, severity, std::nullopt});
        // A code passed twice gives two issues and two findings, which is how tests make
        // duplicates. The text is predictable: "other" becomes "issue other".
        r.issues.push_back({c, "issue " + c});
    }
    // By default the agent runs with a known version, so a test about a stopped agent or a blank
    // version changes these fields afterwards.
    r.agentRunning = true;
    r.agentVersion = "3.2.1";
    return r;
}

// Keeps the order of the reports, so comparing the result checks sorting as well as membership.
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
    // In the first case the times are 300, 100 and 200, so b.yaml counts though it is neither
    // first nor last by name. With equal times m.yaml beats z.yaml, which makes the choice
    // independent of reading order. A report without a host name sorts under its file name, so
    // "3.yaml" comes before "alpha" and "zeta".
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
        {"host names differing in case are one machine",
         {report("a.yaml", "pc1", 100, "ok"), report("b.yaml", "PC1", 50, "error")},
         {"a.yaml"},
         {"b.yaml"}},
        {"each report without a host name is a machine",
         {report("a.yaml", "", 100, "ok"), report("b.yaml", "", 50, "ok")},
         {"a.yaml", "b.yaml"},
         {}},
        {"machines by host name",
         {report("1.yaml", "zeta", 1, "ok"), report("2.yaml", "alpha", 1, "ok"),
          report("3.yaml", "", 1, "ok")},
         {"3.yaml", "2.yaml", "1.yaml"},
         {}},
    };
    for (const Case& c : cases) {
        const FleetSummary s = summarizeFleet(c.reports, {});
        // The number of reports includes the superseded ones; the number of machines does not.
        EXPECT_EQ(s.reports, c.reports.size()) << c.name;
        EXPECT_EQ(files(s.machines), c.counted) << c.name;
        EXPECT_EQ(files(s.superseded), c.superseded) << c.name;
    }
}

TEST(FleetSummary, CountsOnlyTheReportsThatCount) {
    // The code is given twice on one machine, yet its row below must say one machine and list host
    // D once.
    FleetReport tls = report("d.yaml", "D", 1, "warning", {"api-tls-failed", "api-tls-failed"});
    tls.interceptors = {"Inspection CA"};
    // A copy of the same host with an earlier time, so it is superseded; its different issuer
    // would show up in the interceptors if old reports were counted.
    FleetReport oldTLS = tls;
    oldTLS.file = "d-old.yaml";
    oldTLS.time = TimePoint(std::chrono::seconds(0));
    oldTLS.interceptors = {"Other CA"};
    FleetReport noAgent = report("e.yaml", "E", 1, "error", {"agent-not-running", "other"});
    // The version stays "3.2.1", so this machine tests that a stopped agent is counted under
    // noAgent and not under its version.
    noAgent.agentRunning = false;
    FleetReport unknownVersion = report("f.yaml", "F", 1, "ok");
    // The agent runs but its version is blank: this gets a row of its own with an empty name,
    // apart from noAgent.
    unknownVersion.agentVersion = "";
    const FleetSummary s =
        summarizeFleet({report("a.yaml", "A", 1, "warning", {"gateway-unreachable", "other"}),
                        report("b.yaml", "B", 1, "warning", {"gateway-unreachable"}),
                        report("c.yaml", "C", 1, "ok"), tls, oldTLS, noAgent, unknownVersion},
                       {{"x.yaml", "not YAML"}});

    // Seven reports were read, d-old.yaml among them. The six machines split into ok (C and F),
    // warning (A, B and D) and error (E); x.yaml is in none of these counts.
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
    // agent-not-running leads with a single machine because it is an error. The warnings follow by
    // machine count: gateway-unreachable and other tie at two and go by code, and api-tls-failed
    // comes last with one although its code sorts first.
    const std::vector<Row> want = {{"agent-not-running", 1, {"E"}},
                                   {"gateway-unreachable", 2, {"A", "B"}},
                                   {"other", 2, {"A", "E"}},
                                   {"api-tls-failed", 1, {"D"}}};
    // Has to stop the test on a mismatch, since the loop indexes s.issues by the rows wanted.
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
    // A, B, C and D run 3.2.1. With F's blank version and E's stopped agent that makes all six
    // machines, each counted in one place.
    EXPECT_EQ(s.agentVersions[0].machines, 4u);
    EXPECT_EQ(s.agentVersions[1].name, "");
    EXPECT_EQ(s.agentVersions[1].machines, 1u);
    EXPECT_EQ(s.noAgent, 1u);
}

// Machines as a support desk counts them: Windows host names without letter
// case (the latest report's spelling shown), a blank host name not one
// machine for all, no status dropped.
TEST(FleetSummary, CountsMachinesAsPeopleDo) {
    // A report that breaks off still makes a machine and still brings its issues, but it has a
    // status count of its own and is left out of s.reports.
    FleetReport cut = report("cut.yaml", "PC-9", 500, "cut", {"gateway-unreachable"});
    cut.cut = "truncated report: it ends at `network`, before `hosts_file`";
    const FleetSummary s =
        summarizeFleet({report("old.yaml", "PC-0417", 100, "error", {"agent-not-running"}),
                        report("new.yaml", "pc-0417", 200, "ok"),
                        report("blank1.yaml", "", 100, "warning", {"other"}),
                        report("blank2.yaml", "", 100, "warning", {"other"}),
                        report("odd.yaml", "PC-5", 100, "degraded"), cut},
                       {});
    EXPECT_EQ(s.machines.size(), 5u);
    EXPECT_EQ(s.allMachines, 5u);
    std::vector<std::string> names;
    for (const FleetReport& m : s.machines) names.push_back(machineName(m));
    // Names sort by byte, capitals before small letters, so "PC-9" precedes "blank1.yaml" and
    // "pc-0417" comes last. The latter is the spelling of new.yaml, the later report.
    EXPECT_EQ(names,
              (std::vector<std::string>{"PC-5", "PC-9", "blank1.yaml", "blank2.yaml", "pc-0417"}));
    EXPECT_EQ(files(s.superseded), (std::vector<std::string>{"old.yaml"}));
    EXPECT_EQ(s.ok, 1u);
    EXPECT_EQ(s.warning, 2u);
    EXPECT_EQ(s.error, 0u);
    EXPECT_EQ(s.cut, 1u);
    // "degraded" is no status the roll-up knows, so it is counted as other; 1 ok, 2 warning, 1 cut
    // and 1 other add up to the five machines.
    EXPECT_EQ(s.other, 1u);
    EXPECT_EQ(s.reports, 5u);  // the cut one is not a report read whole
    // The older failing report of pc-0417 no longer counts.
    ASSERT_EQ(s.issues.size(), 2u);
    EXPECT_EQ(s.issues[0].code, "other");
    EXPECT_EQ(s.issues[0].hosts, (std::vector<std::string>{"blank1.yaml", "blank2.yaml"}));
    EXPECT_EQ(s.issues[1].code, "gateway-unreachable");

    // The line names cut and other here, while the text for an empty fleet further down stops at
    // ok. The JSON has all five keys even when they are zero.
    const std::string text = summaryText(s, false);
    EXPECT_NE(text.find("machines    5: 0 error, 2 warning, 1 ok, 1 cut, 1 other\n"),
              std::string::npos)
        << text;
    const JSON doc = JSON::parse(summaryJSON(s));
    EXPECT_EQ(doc["status"],
              JSON::parse(R"({"ok": 1, "warning": 2, "error": 0, "cut": 1, "other": 1})"));
}

TEST(FleetSummary, HostGlobs) {
    struct Case {
        const char* glob;
        const char* text;
        bool matches;
    };
    // The pattern must cover the whole text: "PC" does not match "PC-1", and "a*b*c" fails on
    // "axxbyy" for want of a final c. A star may stand for nothing, as "*" on the empty text
    // shows, but "?" needs a character.
    const Case cases[] = {
        {"PC-*", "pc-0417", true},
        {"pc-04?7", "PC-0417", true},
        {"*", "", true},
        {"*-0417", "PC-0417", true},
        {"PC-*", "PC", false},
        {"?", "", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"PC", "PC-1", false},
        {"*1", "PC-1", true},
        {"**", "x", true},
        {"a*", "ba", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(globMatches(c.glob, c.text), c.matches) << c.glob << " " << c.text;
}

// The filters of summary: only matching machines are counted, listed and
// named in every format, with what was applied.
TEST(FleetSummary, FiltersCoverOnlyTheMachinesThatMatch) {
    // Five reports but four machines: "pc-a" is an older report of "PC-A", with a code and a
    // status that the later one does not have.
    const std::vector<FleetReport> fleet = {
        report("a.yaml", "PC-A", 1, "warning", {"gateway-unreachable", "other"}),
        report("a-old.yaml", "pc-a", 0, "error", {"agent-not-running"}),
        report("b.yaml", "PC-B", 1, "error", {"agent-not-running"}),
        report("c.yaml", "SRV-C", 1, "ok"),
        report("d.yaml", "srv-d", 1, "warning", {"api-tls-failed"})};
    struct Case {
        const char* name;
        MachineFilter filter;
        std::vector<std::string> machines;
        std::vector<std::string> superseded;
        std::string described;
    };
    // The filter looks at the report that counts. The code agent-not-running therefore selects
    // PC-B alone, though a-old.yaml has it too, and the status warning keeps a-old.yaml as
    // superseded despite its own status error, because its machine matches. Several codes are
    // alternatives, while code, status and host must all hold: the three together leave just PC-A.
    const Case cases[] = {
        {"none", {}, {"a.yaml", "b.yaml", "c.yaml", "d.yaml"}, {"a-old.yaml"}, ""},
        {"a code", {{"agent-not-running"}, "", ""}, {"b.yaml"}, {}, "code agent-not-running"},
        {"either of two codes",
         {{"agent-not-running", "api-tls-failed"}, "", ""},
         {"b.yaml", "d.yaml"},
         {},
         "code agent-not-running or api-tls-failed"},
        {"status", {{}, "warning", ""}, {"a.yaml", "d.yaml"}, {"a-old.yaml"}, "status warning"},
        {"host glob without case", {{}, "", "srv-*"}, {"c.yaml", "d.yaml"}, {}, "host srv-*"},
        {"all three",
         {{"other"}, "warning", "pc-?"},
         {"a.yaml"},
         {"a-old.yaml"},
         "code other, status warning, host pc-?"},
        {"nothing matches", {{}, "cut", ""}, {}, {}, "status cut"},
    };
    for (const Case& c : cases) {
        const FleetSummary s = summarizeFleet(fleet, {}, c.filter);
        EXPECT_EQ(files(s.machines), c.machines) << c.name;
        EXPECT_EQ(files(s.superseded), c.superseded) << c.name;
        // Stays at four whatever the filter, since it is the number before filtering that the "of
        // 4 machines" below is taken from.
        EXPECT_EQ(s.allMachines, 4u) << c.name;
        EXPECT_EQ(s.filter.describe(), c.described) << c.name;
        EXPECT_EQ(s.ok + s.warning + s.error + s.cut + s.other, c.machines.size()) << c.name;
        // For the status case this reads "status warning (2 of 4 machines)", the wording that
        // text, Markdown and HTML share.
        const std::string shown =
            c.described + " (" + std::to_string(c.machines.size()) + " of 4 machines)";
        const JSON doc = JSON::parse(summaryJSON(s));
        // Without a filter the JSON key is still there, as null, while the text must not mention a
        // filter at all. The checks after this describe an applied filter, so the case ends here.
        if (c.filter.empty()) {
            EXPECT_EQ(doc["filter"], nullptr) << c.name;
            EXPECT_EQ(summaryText(s, false).find("filter"), std::string::npos) << c.name;
            continue;
        }
        EXPECT_EQ(doc["filter"]["machines_before"], 4) << c.name;
        EXPECT_EQ(doc["filter"]["codes"], JSON(c.filter.codes)) << c.name;
        EXPECT_NE(summaryText(s, false).find("filter      " + shown + "\n"), std::string::npos)
            << c.name;
        std::string md = "- filter: ";
        // The star of a host glob would be emphasis in Markdown, so "host srv-*" is expected with
        // a backslash before the star; the other characters used here stay as they are.
        for (char ch : shown) md += ch == '*' ? std::string("\\*") : std::string(1, ch);
        EXPECT_NE(summaryMarkdown(s, false).find(md + "\n"), std::string::npos) << c.name;
        EXPECT_NE(summaryHTML(s).find("<p id=\"filter\">Filter: " + shown + "</p>"),
                  std::string::npos)
            << c.name;
        const std::string csv = summaryCSV(s);
        // Starts after the header row and goes row by row. The description is the last column and
        // passes through csvField, because with several filters it contains commas and is quoted.
        // When no machine matches there are no rows and nothing to check.
        for (size_t at = csv.find("\r\n") + 2, end;
             (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2)
            EXPECT_TRUE(csv.substr(at, end - at).ends_with("," + csvField(c.described)))
                << c.name << ": " << csv;
    }
}

// Whatever a report holds, a roll-up keeps a readable amount of it.
TEST(FleetSummary, TextsAreKeptShort) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    const std::string mark(kCutMark);
    const std::string euro = "\xE2\x82\xAC";
    // The mark is added on top of the limit, not fitted inside it. In the last case the euro sign
    // takes three bytes and begins at the last one allowed, so it is dropped whole and the kept
    // text is one byte shorter than the limit.
    const Case cases[] = {
        {"short", "PC-1", "PC-1"},
        {"exactly the limit", std::string(kKeptText, 'a'), std::string(kKeptText, 'a')},
        {"one over", std::string(kKeptText + 1, 'a'), std::string(kKeptText, 'a') + mark},
        {"never half a character", std::string(kKeptText - 1, 'a') + euro,
         std::string(kKeptText - 1, 'a') + mark},
    };
    for (const Case& c : cases) EXPECT_EQ(keptText(c.in), c.out) << c.name;

    ReportFacts facts;
    facts.file = "big.yaml";
    facts.hostname = std::string(60 << 20, 'H');
    facts.status = "warning";
    // One issue among 3000 has a different code, placed far behind the kept items. It has to
    // survive the cap, or a roll-up by code would miss the machine.
    for (int i = 0; i < 3000; ++i)
        facts.issues.push_back({i == 2500 ? "agent-not-running" : "api-tls-failed",
                                std::string(1000, 'x') + std::to_string(i),
                                "CA " + std::to_string(i),
                                {}});
    for (int i = 0; i < 3000; ++i) {
        Finding f;
        // Findings get a code other than the issues have, so that the check of machineCodes below
        // shows which of the two lists it reads.
        f.code = i == 2500 ? "agent-not-running" : "tls-intercepted";
        f.subject = std::string(1000, 's') + std::to_string(i);
        facts.findings.push_back(std::move(f));
    }
    for (int i = 0; i < 3000; ++i) facts.interceptors.push_back("CA " + std::to_string(i));
    // An issuer already in the list, arriving after the cap is reached, must not lengthen the kept
    // list.
    facts.interceptors.push_back("CA 1");
    const FleetReport r = fleetReport(facts);
    EXPECT_EQ(r.hostname, std::string(kKeptText, 'H') + mark);
    EXPECT_EQ(r.issues.size(), kKeptItems + 1);  // and the one code not seen before
    // The full number is remembered apart from the kept items, so a shortened report still shows
    // how many issues it had.
    EXPECT_EQ(issueCount(r), 3000u);
    EXPECT_EQ(r.issues.back().code, "agent-not-running");
    EXPECT_EQ(r.issues[0].text.size(), kKeptText + mark.size());
    EXPECT_EQ(r.interceptors.size(), kKeptItems);
    ASSERT_EQ(r.findings.size(), kKeptItems + 1);
    EXPECT_EQ(r.findings[0].subject, std::string(kKeptText, 's') + mark);
    // Each code comes once, in order of first appearance, and from the findings: the issues'
    // api-tls-failed is missing.
    EXPECT_EQ(machineCodes(r), (std::vector<std::string>{"tls-intercepted", "agent-not-running"}));

    // Text columns do not pad every row to the longest cell.
    const std::string text =
        summaryText(summarizeFleet({r, report("s.yaml", "S", 1, "ok")}, {}), true);
    size_t longest = 0;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        longest = std::max(longest, end - at);
    // The bound leaves room for a few columns at the length limit. Without the limit a single row
    // would hold the 60 MiB host name.
    EXPECT_LT(longest, 4 * (kKeptText + 40)) << text;
    EXPECT_NE(text.find("\n  S     "), std::string::npos);
}

// A file far larger than any report is refused by a roll-up unread (show
// still reads it): a share anyone may write to cannot make a summary slow.
TEST(FleetSummary, LargeFilesAreRefusedUnread) {
    test::TempDir dir;
    const fs::path big = dir.path() / "big.yaml";
    test::writeFileBytes(big, "version: \"1.05\"\n");
    // Grows the file to one byte over the limit, 16777216 + 1, the size quoted in the message
    // below. Resizing fills with zero bytes, which YAML does not allow.
    fs::resize_file(big, static_cast<uintmax_t>(kFleetLimits.maxBytes) + 1);  // sparse
    const ReadReports read = readReports({big.string()}, 1);
    EXPECT_TRUE(read.reports.empty());
    ASSERT_EQ(read.unreadable.size(), 1u);
    EXPECT_EQ(read.unreadable[0].error, "larger than 16 MiB (16777217 bytes); no report is");
    // Loaded on its own the same file gets past the size check and fails on its content, so the
    // limit belongs to the roll-up and not to the reader.
    EXPECT_NE(loadReport(big.string()).error.find("not YAML"), std::string::npos);
}

TEST(FleetSummary, SharesRoundHalvesUp) {
    struct Case {
        size_t part, whole;
        double share;
        size_t percent;
    };
    // Shares have three decimals and percentages none, each rounded from the exact quotient: 1 of
    // 8 is 0.125 and 12.5 percent, so 13; 1 of 2000 is 0.0005, so 0.001, but 0 percent. Just below
    // a half it goes down, as 1 of 201 shows at 0.4975 percent. An empty whole gives 0 instead of
    // a division by zero, and 9999 of 10000 is shown as 100 percent.
    const Case cases[] = {
        {0, 0, 0, 0},       {0, 7, 0, 0},       {7, 7, 1, 100},      {1, 3, 0.333, 33},
        {2, 3, 0.667, 67},  {1, 8, 0.125, 13},  {1, 2000, 0.001, 0}, {1, 2001, 0, 0},
        {1, 200, 0.005, 1}, {1, 201, 0.005, 0}, {5, 6, 0.833, 83},   {9999, 10000, 1, 100},
    };
    for (const Case& c : cases) {
        // Doubles are compared exactly, so shareOf has to return the very value that the
        // three-decimal literal stands for, without a rounding remainder.
        EXPECT_EQ(shareOf(c.part, c.whole), c.share) << c.part << " of " << c.whole;
        EXPECT_EQ(percentOf(c.part, c.whole), c.percent) << c.part << " of " << c.whole;
    }
}

TEST(FleetOutput, CSVFieldsQuotedAsRFC4180) {
    struct Case {
        std::string field, quoted;
    };
    // A comma, a double quote, CR or LF makes a field quoted; an apostrophe or a semicolon does
    // not. A field that starts like a formula gets an apostrophe in front and is then quoted even
    // without a comma, as "-2+3" shows. Only the first character matters for this: "a=b" and "x-1"
    // stay unchanged.
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"lf\nonly", "\"lf\nonly\""},
        {"cr\ronly", "\"cr\ronly\""},
        {"'single' and ;", "'single' and ;"},
        // What a spreadsheet would run as a formula is written as text.
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+cmd|' /C calc'!A0", "\"'+cmd|' /C calc'!A0\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"a=b", "a=b"},
        {"x-1", "x-1"},
    };
    for (const Case& c : cases) EXPECT_EQ(csvField(c.field), c.quoted) << c.field;

    // The line feed in the issue text is expected as a backslash and an n, so that cell needs no
    // quotes and the record stays on one line. Findings are codes joined by spaces, and the
    // trailing comma belongs to the empty filter column.
    FleetReport r = report("a,b.yaml", "PC \"1\"", 1, "warning", {"other", "agent-not-running"});
    r.issues[0].text = "line one\nline two";
    const std::string csv = summaryCSV(summarizeFleet({r}, {}));
    EXPECT_EQ(csv,
              "hostname,file,timestamp,status,issues,agent_version,first_issue,findings,filter\r\n"
              "\"PC \"\"1\"\"\",\"a,b.yaml\",t1,warning,2,3.2.1,line one\\nline two,"
              "other agent-not-running,\r\n");
}

// No control character reaches a terminal or a spreadsheet raw, and no cell
// starts a formula, whichever text of a report holds it.
TEST(FleetOutput, CSVCellsAreSafeToOpen) {
    struct Case {
        const char* name;
        std::string host, issue;
        std::string row;
    };
    // Control characters are spelled out before the formula rule is applied: the host that starts
    // with a tab becomes a cell starting with a backslash and gets no apostrophe, while "@x" gets
    // one. A byte that is not valid UTF-8 is written as its hex code too.
    const Case cases[] = {
        {"formula host", "=HYPERLINK(\"http://x\")", "i",
         "\"'=HYPERLINK(\"\"http://x\"\")\",h.yaml,t1,warning,1,3.2.1,i,other,"},
        {"escape sequence", "PC\x1b]0;title\x07", "\x1b[2J",
         "PC\\x1B]0;title\\x07,h.yaml,t1,warning,1,3.2.1,\\x1B[2J,other,"},
        {"tab first", "\tPC", "@x", "\\tPC,h.yaml,t1,warning,1,3.2.1,\"'@x\",other,"},
        {"not UTF-8", "PC\xFF", "-x", "PC\\xFF,h.yaml,t1,warning,1,3.2.1,\"'-x\",other,"},
    };
    for (const Case& c : cases) {
        FleetReport r = report("h.yaml", c.host, 1, "warning", {"other"});
        r.issues[0].text = c.issue;
        const std::string csv = summaryCSV(summarizeFleet({r}, {}));
        const size_t start = csv.find("\r\n") + 2;
        EXPECT_EQ(csv.substr(start), c.row + "\r\n") << c.name;
        // The CRLF that ends the row is left out of the range. The cast matters where char is
        // signed: bytes from 0x80 up would be negative there and count as control characters.
        for (char ch : csv.substr(start, csv.size() - start - 2))
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << c.name;
    }
}

// Host names, issue texts, issuers and file names are whatever a report
// holds: none may open a tag, end an attribute or a table cell.
TEST(FleetOutput, HostileTextsAreEscapedInEveryFormat) {
    // Holds a tag, both kinds of quotes, a table bar and an ampersand in one text, and is placed
    // in the file name, host, issue, issuer, version and the unreadable entry.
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
    // Attribute values are the stricter place: a raw double quote would end data-host early, so
    // the quotes must be entities as well as the angle brackets.
    EXPECT_NE(html.find("<tr data-host=\"" + escaped + "\""), std::string::npos);
    EXPECT_NE(html.find("<tr data-issuer=\"" + escaped + "\">"), std::string::npos);
    // The page loads nothing from elsewhere: no web address, no quoted src and no link, besides
    // the policy checked last. The hostile issue text has src=x without a quote, so it does not
    // trip the src check.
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
        // Counts the bars that have no backslash before them. A row of n cells has n + 1, so 3, 4
        // and 7 stand for tables of two, three and six columns; a bar let through from the text
        // would give another number.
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
    // Returns the keys in the order the object yields them, so the tests below fix the order of
    // the output as well as its content.
    auto keys = [](const JSON& j) {
        std::vector<std::string> k;
        for (const auto& [key, value] : j.items()) k.push_back(key);
        return k;
    };
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keys(doc),
              (Keys{"schema", "reports", "unreadable", "superseded", "status", "issues", "findings",
                    "interceptors", "agent_versions", "machines", "filter"}));
    EXPECT_EQ(doc["schema"], 1);
    EXPECT_EQ(doc["reports"], 3);
    EXPECT_EQ(doc["unreadable"], JSON::parse(R"([{"file": "x.yaml", "error": "not YAML"}])"));
    EXPECT_EQ(doc["superseded"],
              JSON::parse(R"([{"file": "a-old.yaml", "hostname": "A", "timestamp": "t0"}])"));
    EXPECT_EQ(doc["status"],
              JSON::parse(R"({"ok": 0, "warning": 1, "error": 1, "cut": 0, "other": 0})"));
    EXPECT_EQ(keys(doc["status"]), (Keys{"ok", "warning", "error", "cut", "other"}));
    // The share is taken of machines, not reports: three reports make two machines, and one of the
    // two has the code, hence 0.5.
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
    // B's report does carry version 3.2.1, but its agent is not running, so it is counted under
    // null; its entry among the machines has null for the version too.
    EXPECT_EQ(doc["agent_versions"], JSON::parse(R"([{"version": "3.2.1", "machines": 1},
                              {"version": null, "machines": 1}])"));
    // The code "other" was given twice and appears once. The codes keep the order of the report,
    // since sorting would put gateway-unreachable first.
    EXPECT_EQ(doc["machines"][0],
              JSON::parse(R"({"hostname": "A", "file": "a.yaml", "timestamp": "t1",
                              "status": "warning", "issues": ["other", "gateway-unreachable"],
                              "agent_version": "3.2.1", "name": "A", "cut": null})"));
    EXPECT_EQ(keys(doc["machines"][0]), (Keys{"hostname", "file", "timestamp", "status", "issues",
                                              "agent_version", "name", "cut"}));
    EXPECT_EQ(doc["filter"], nullptr);
    EXPECT_EQ(doc["machines"][1]["agent_version"], nullptr);
}

TEST(FleetOutput, ExportLineKeys) {
    FleetReport r = report("a.yaml", "A", 1, "warning", {"api-tls-failed"});
    r.interceptors = {"Inspection CA"};
    // Blank with the agent running: the line must say null for the version and still true for
    // agent_running.
    r.agentVersion = "";
    r.dnsServers = {"192.168.1.1", "fd00::1"};
    r.loopback53Processes = {"quellbox.exe", "pid 4"};
    const std::string line = exportJSONLine(r);
    ASSERT_TRUE(line.ends_with("}\n"));
    // The first line feed is also the last character, so one report is one line, which a reader of
    // JSON lines depends on.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(JSON::parse(line), JSON::parse(R"({"file": "a.yaml", "hostname": "A",
        "timestamp": "t1", "status": "warning", "cut": null,
        "issues": [{"code": "api-tls-failed", "text": "issue api-tls-failed"}],
        "findings": [{"code": "api-tls-failed", "severity": "warning", "subject": null}],
        "interceptors": ["Inspection CA"], "agent_version": null, "agent_running": true,
        "default_gateway": null, "dns_servers": ["192.168.1.1", "fd00::1"], "proxy": null,
        "loopback_53_processes": ["quellbox.exe", "pid 4"]})"));
}

TEST(FleetOutput, AnEmptyFleet) {
    const FleetSummary s = summarizeFleet({}, {});
    // Headings and the "not running" row appear even at zero, whereas the list of versions in the
    // JSON below is empty. The status line here stops at ok.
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
    EXPECT_EQ(
        summaryCSV(s),
        "hostname,file,timestamp,status,issues,agent_version,first_issue,findings,filter\r\n");
    const JSON doc = JSON::parse(summaryJSON(s));
    EXPECT_EQ(doc["machines"], JSON::array());
    EXPECT_EQ(doc["agent_versions"], JSON::array());
    EXPECT_NE(summaryHTML(s).find("<table id=\"machines\">"), std::string::npos);

    // A folder without report files: most likely the wrong one.
    test::TempDir dir;
    // The folder exists and can be listed but has no file with a report's extension, so this is
    // told apart from a missing folder: both commands print nothing and fail with one message.
    test::writeFileBytes(dir.path() / "notes.txt", "x");
    for (const char* command : {"summary", "export"}) {
        const TriageRun run = runTriage({command, dir.path().string()}, false);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "velkarotriage: no report files found: looked for *.yaml and *.yml in " +
                               dir.path().string() + " and the folders below\n");
    }
}

TEST(FleetSearch, FoldersInByteOrderReportNamesOnly) {
    test::TempDir dir;
    // Extensions count in any letter case, so B.YAML and x.Yml are found, while c.txt and
    // d.yaml.bak are not. The folder e.yaml below must not be taken for a file.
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
    // Names are compared level by level, not as whole paths: the folder "a" comes before
    // "a-b.yaml", although "-" sorts before "/" as a byte. Inside it the capital B comes first,
    // then the folder deeper, then z.yml.
    for (std::string f : {"a/B.YAML", "a/deeper/x.Yml", "a/z.yml", "a-b.yaml", "b.yaml"}) {
        std::replace(f.begin(), f.end(), '/', sep);
        want.push_back(root + sep + f);
    }
    EXPECT_EQ(found.files, want);
}

TEST(FleetSearch, SameResultOnEveryThreadCount) {
    const std::string fleet = test::testdataPath("fleet").string();
    const FoundReports found = findReports({fleet});
    // One thread gives the reference. Reports and unreadable files must come back in the same
    // order with more threads, whichever of them finishes first; 0 has to be accepted as a thread
    // count too.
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

// A thread the system will not start leaves the reading to fewer threads, or
// to the calling one, with the same result; the process goes on.
TEST(FleetSearch, ThreadsThatCannotStartStillReadEveryReport) {
    const FoundReports found = findReports({test::testdataPath("fleet").string()});
    // The reference is read before any FailingThreadStarts exists, so its threads start as usual.
    const ReadReports all = readReports(found.files, 4);
    const std::string want = summaryJSON(summarizeFleet(all.reports, all.unreadable, {}));
    for (size_t startable : {0u, 1u, 2u}) {
        SCOPED_TRACE(std::to_string(startable) + " threads start");
        test::FailingThreadStarts starts(startable);
        size_t lastDone = 0;
        const ReadReports read =
            readReports(found.files, 4, [&](size_t done, size_t) { lastDone = done; });
        // Shows that a thread start was really refused; without it the round could pass without
        // having tested anything.
        EXPECT_GE(starts.refused(), 1u);
        EXPECT_EQ(lastDone, found.files.size());
        EXPECT_EQ(files(read.reports), files(all.reports));
        // Comparing the whole JSON covers the unreadable files and their reasons as well, which
        // the list of names above does not.
        EXPECT_EQ(summaryJSON(summarizeFleet(read.reports, read.unreadable, {})), want);
    }
}

TEST(FleetSearch, ProgressEndsAtTheTotal) {
    const FoundReports found = findReports({test::testdataPath("fleet").string()});
    size_t calls = 0, lastDone = 0, lastTotal = 0;
    // Changes plain variables without a lock, so the test relies on readReports not calling back
    // from two threads at once. The number done may repeat between calls but must not go down.
    readReports(found.files, 2, [&](size_t done, size_t total) {
        ++calls;
        EXPECT_LE(lastDone, done);
        lastDone = done;
        lastTotal = total;
    });
    // How often progress is reported is left open; fixed are at least one call and a last one in
    // which done equals the total.
    EXPECT_GE(calls, 1u);
    EXPECT_EQ(lastDone, found.files.size());
    EXPECT_EQ(lastTotal, found.files.size());
    // No files: no thread, no wait.
    EXPECT_TRUE(readReports({}, 4).reports.empty());
}

}  // namespace
}  // namespace velkaro::triage
