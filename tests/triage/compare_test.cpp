// Two weeks of a fleet side by side: the categories per code, machines of
// one week only, an export read back as a side, and the formats.
#include "triage/compare.h"

#include <gtest/gtest.h>

#include <chrono>

#include "test_support.h"
#include "triage/cli.h"
#include "triage/fleet_out.h"
#include "triage/json_out.h"

namespace velkaro::triage {
namespace {

FleetReport machine(std::string host, int seconds, std::vector<std::string> codes,
                    std::string status = "warning") {
    FleetReport r;
    r.file = host + "-" + std::to_string(seconds) + ".yaml";
    r.hostname = std::move(host);
    r.time = TimePoint(std::chrono::seconds(seconds));
    r.timestamp = "t" + std::to_string(seconds);
    r.status = std::move(status);
    // Each code an issue of the summary and a finding of the same code.
    for (std::string& c : codes) {
        r.findings.push_back({c, Severity::Warning, std::nullopt});
        r.issues.push_back({c, "issue " + c});
    }
    return r;
}

FleetComparison::Side side(std::vector<FleetReport> reports) {
    return {"side", summarizeFleet(std::move(reports), {})};
}

TEST(FleetCompare, CategoriesPerCode) {
    using Names = std::vector<std::string>;
    struct Row {
        std::string code;
        Names fixed, newly, still;
    };
    struct Case {
        const char* name;
        std::vector<FleetReport> old, now;
        std::vector<Row> rows;
        Names onlyOld, onlyNew;
    };
    const Case cases[] = {
        {"fixed, newly failing, still failing",
         {machine("A", 1, {"gateway-unreachable", "api-tls-failed"}), machine("B", 1, {})},
         {machine("A", 2, {"api-tls-failed"}), machine("B", 2, {"agent-not-running"})},
         {{"agent-not-running", {}, {"B"}, {}},
          {"api-tls-failed", {}, {}, {"A"}},
          {"gateway-unreachable", {"A"}, {}, {}}},
         {},
         {}},
        {"one side only: in no category",
         {machine("GONE", 1, {"other"}), machine("A", 1, {})},
         {machine("A", 2, {}), machine("NEW", 2, {"other"})},
         {},
         {"GONE"},
         {"NEW"}},
        {"host names without case; the latest report of a week counts",
         {machine("pc-1", 1, {"other"}), machine("PC-1", 0, {"agent-not-running"})},
         {machine("PC-1", 5, {"other"}), machine("pc-1", 9, {})},
         {{"other", {"pc-1"}, {}, {}}},
         {},
         {}},
        {"a code twice on a machine counts once",
         {machine("A", 1, {"api-tls-failed", "api-tls-failed"})},
         {machine("A", 2, {"api-tls-failed", "api-tls-failed"})},
         {{"api-tls-failed", {}, {}, {"A"}}},
         {},
         {}},
    };
    for (const Case& c : cases) {
        const FleetComparison got = compareFleets(side(c.old), side(c.now));
        ASSERT_EQ(got.codes.size(), c.rows.size()) << c.name;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(got.codes[i].code, c.rows[i].code) << c.name;
            EXPECT_EQ(got.codes[i].fixed, c.rows[i].fixed) << c.name << " " << c.rows[i].code;
            EXPECT_EQ(got.codes[i].newlyFailing, c.rows[i].newly)
                << c.name << " " << c.rows[i].code;
            EXPECT_EQ(got.codes[i].stillFailing, c.rows[i].still)
                << c.name << " " << c.rows[i].code;
        }
        EXPECT_EQ(got.onlyOld, c.onlyOld) << c.name;
        EXPECT_EQ(got.onlyNew, c.onlyNew) << c.name;
    }
}

TEST(FleetCompare, EachFormatCarriesTheSameCounts) {
    const FleetComparison c =
        compareFleets(side({machine("A", 1, {"gateway-unreachable"}), machine("=GONE", 1, {})}),
                      side({machine("A", 2, {"agent-not-running"}), machine("NEW", 2, {}, "ok")}));
    const JSON doc = JSON::parse(compareJSON(c));
    EXPECT_EQ(doc["codes"], JSON::parse(R"([
        {"code": "agent-not-running", "fixed": [], "newly_failing": ["A"], "still_failing": []},
        {"code": "gateway-unreachable", "fixed": ["A"], "newly_failing": [], "still_failing": []}])"));
    EXPECT_EQ(doc["only_old"], JSON::parse(R"(["=GONE"])"));
    EXPECT_EQ(doc["only_new"], JSON::parse(R"(["NEW"])"));
    EXPECT_EQ(doc["new"]["status"]["ok"], 1);
    EXPECT_EQ(compareCSV(c),
              "code,category,machine\r\n"
              "agent-not-running,newly_failing,A\r\n"
              "gateway-unreachable,fixed,A\r\n"
              ",only_old,\"'=GONE\"\r\n"
              ",only_new,NEW\r\n");
    const std::string text = compareText(c);
    EXPECT_NE(text.find("  gateway-unreachable: 1 fixed, 0 newly failing, 0 still failing\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("only in old (1): =GONE\n"), std::string::npos) << text;
    EXPECT_NE(compareMarkdown(c).find("| `agent-not-running` | 0 | 1: A | 0 |"), std::string::npos);
    EXPECT_NE(compareHTML(c).find("<tr data-code=\"gateway-unreachable\">"), std::string::npos);
}

// Last week's export is enough as OLD: its lines give back what a roll-up
// keeps of each report.
TEST(FleetCompare, ExportLinesReadBack) {
    FleetReport r = machine("PC-1", 1, {"api-tls-failed", "other"});
    r.timestamp = "2026-12-16T07:55:31.3Z";
    r.cut = "truncated report: it ends at `network`, before `hosts_file`";
    r.status = "cut";
    FleetReport blank = machine("", 2, {});
    blank.timestamp = "2026-12-16T08:00:00Z";
    const std::string text =
        exportJSONLine(r) + "\r\n" + exportJSONLine(blank) + "not json\n{\"file\": \"x\"}\n[1]\n";
    const ReadReports read = parseExportLines(text, "old.jsonl");
    ASSERT_EQ(read.reports.size(), 2u);
    const FleetReport& back = read.reports[0];
    EXPECT_EQ(back.file, r.file);
    EXPECT_EQ(back.hostname, "PC-1");
    EXPECT_EQ(back.status, "cut");
    EXPECT_EQ(back.cut, r.cut);
    EXPECT_EQ(machineCodes(back), (std::vector<std::string>{"api-tls-failed", "other"}));
    TimePoint want;
    ASSERT_TRUE(parseReportTime(r.timestamp, want));
    EXPECT_EQ(back.time, want);
    EXPECT_EQ(read.reports[1].hostname, "");
    ASSERT_EQ(read.unreadable.size(), 3u);
    EXPECT_EQ(read.unreadable[0].file, "old.jsonl line 4");
    EXPECT_EQ(read.unreadable[0].error, "not JSON");
    EXPECT_EQ(read.unreadable[1].file, "old.jsonl line 5");
    EXPECT_EQ(read.unreadable[2].file, "old.jsonl line 6");
}

// On the fleet folder: an export as OLD gives what the folder gives.
TEST(FleetCompare, AnExportAsOldGivesWhatTheFolderGives) {
    const std::string fleet = test::testdataPath("fleet").string();
    test::TempDir dir;
    const std::string exported = (dir.path() / "last-week.jsonl").string();
    ASSERT_EQ(runTriage({"export", "--out", exported, fleet}, false).exitCode, 0);
    const TriageRun fromExport = runTriage({"compare", "--format", "json", exported, fleet}, false);
    const TriageRun fromFolder = runTriage({"compare", "--format", "json", fleet, fleet}, false);
    ASSERT_EQ(fromExport.exitCode, 0) << fromExport.err;
    ASSERT_EQ(fromFolder.exitCode, 0) << fromFolder.err;
    JSON a = JSON::parse(fromExport.out), b = JSON::parse(fromFolder.out);
    EXPECT_EQ(a["codes"], b["codes"]);
    EXPECT_EQ(a["only_old"], b["only_old"]);
    EXPECT_EQ(a["old"]["machines"], b["old"]["machines"]);
    EXPECT_EQ(a["old"]["status"], b["old"]["status"]);
    EXPECT_EQ(a["old"]["reports"], b["old"]["reports"]);
    // The same fleet twice: nothing fixed or new.
    for (const JSON& row : b["codes"]) {
        EXPECT_EQ(row["fixed"], JSON::array()) << row;
        EXPECT_EQ(row["newly_failing"], JSON::array()) << row;
    }

    const TriageRun empty = runTriage({"compare", dir.path().string() + "/nothing", fleet}, false);
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.err.find("no report could be read"), std::string::npos) << empty.err;
}

}  // namespace
}  // namespace velkaro::triage
