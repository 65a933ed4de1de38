// The report reader: every report the writer makes reads back into an equal
// record; other YAML forms of the same values read too; unknown keys are
// skipped and missing ones left empty; everything else is refused with one
// line saying why and where.
#include "triage/report_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "record_compare.h"
#include "report/yaml_writer.h"
#include "yaml_random_records.h"

namespace velkaro::triage {
namespace {

std::string reportText(const Diagnostics& d) { return formatYAMLWithSpacing(renderYAML(d)); }

void roundTrip(uint64_t seed, int count, bool uniform) {
    std::mt19937_64 rng(seed);
    int failures = 0;
    for (int i = 0; i < count && failures < 5; ++i) {
        const std::string text = uniform ? test::randomText(rng) : "";
        const Diagnostics d = test::randomDiagnostics(rng, uniform, text);
        const std::string yaml = reportText(d);
        const LoadedReport back = parseReport(yaml);
        std::string diff = back.ok ? test::firstDifference(d, back.record) : back.error;
        if (!diff.empty()) {
            ADD_FAILURE() << "record " << i << ": " << diff << "\n" << yaml;
            ++failures;
        }
    }
}

TEST(ReportReaderRoundTrip, EachTextInEveryPosition) { roundTrip(20261214, 1000, true); }

TEST(ReportReaderRoundTrip, MixedRecords) { roundTrip(1797262537, 1000, false); }

TEST(ReportReaderRoundTrip, TextsOfEveryFormAtEveryColumn) {
    // Plain, single- and double-quoted, literal blocks with each indicator,
    // !!binary short and long.
    const std::string texts[] = {
        "plain words",
        "it's: quoted",
        "tab\there",
        " x\ny",
        "\n\nx\n\n",
        "\n",
        "x\n\n\n\ty\n",
        "a\r\nb\r\n",
        "\xE2\x80\xA8",
        "\xEF\xBB\xBF",
        "yes",
        "1:30.5",
        "",
        std::string(1, '\0'),
        "\xFF",
        std::string(200, '\xFE'),
    };
    std::mt19937_64 rng(7);
    for (const std::string& t : texts) {
        const Diagnostics d = test::randomDiagnostics(rng, true, t);
        const LoadedReport back = parseReport(reportText(d));
        ASSERT_TRUE(back.ok) << testing::PrintToString(t) << ": " << back.error;
        EXPECT_EQ(test::firstDifference(d, back.record), "") << testing::PrintToString(t);
    }
}

TEST(ReportReaderRoundTrip, ExtremeIntegersAndTimes) {
    Diagnostics d;
    d.Version = "1.05";
    d.System.Hostname = "h";
    d.Network.GatewayPing.ExitCode = INT64_MIN;
    d.Network.InternetPing.ExitCode = INT64_MAX;
    using std::chrono::nanoseconds;
    for (int64_t ns :
         {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{-1'000'000'000'000'000'000}, INT64_MAX}) {
        d.Timestamp = TimePoint(nanoseconds(ns));
        const LoadedReport back = parseReport(reportText(d));
        ASSERT_TRUE(back.ok) << ns << ": " << back.error;
        EXPECT_EQ(test::firstDifference(d, back.record), "") << ns;
    }
}

TEST(ReportReader, TimesToTheEndsOf64BitNanoseconds) {
    const std::string rest = "summary: {}\nsystem: {}\n";
    LoadedReport r = parseReport("version: x\ntimestamp: 1677-09-21T00:12:43.145224192Z\n" + rest);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.record.Timestamp.time_since_epoch().count(), INT64_MIN);
    r = parseReport("version: x\ntimestamp: 2262-04-11T23:47:16.854775807Z\n" + rest);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.record.Timestamp.time_since_epoch().count(), INT64_MAX);
    for (const char* past : {"1677-09-21T00:12:43.145224191Z", "2262-04-11T23:47:16.854775808Z"})
        EXPECT_FALSE(parseReport(std::string("version: x\ntimestamp: ") + past + "\n" + rest).ok)
            << past;
}

// What a person or another program might write for the same values.
TEST(ReportReader, OtherFormsOfTheSameValues) {
    const std::string text =
        "\xEF\xBB\xBF"  // a byte-order mark
        "version: '1.05'\r\n"
        "timestamp: 2026-12-14t16:35:37.5+01:00\r\n"
        "summary: {status: ok, issues: [], positives: [\"a\", b]}\r\n"
        "system:\r\n"
        "  hostname: >-\r\n"
        "    folded\r\n"
        "    name\r\n"
        "  os: !!str windows\r\n"
        "  username: ~\r\n"
        "network:\r\n"
        "  gateway_ping: {command: ping, success: True, exit_code: +7}\r\n"
        "  ipconfig_lines:\r\n"
        "  - one\r\n"
        "  - \"two\\x41\"\r\n"
        "hosts_file: {size_bytes: 12, entries_preview: null}\r\n";
    const LoadedReport r = parseReport(text);
    ASSERT_TRUE(r.ok) << r.error;
    const Diagnostics& d = r.record;
    EXPECT_EQ(d.Version, "1.05");
    EXPECT_EQ(formatRFC3339(d.Timestamp), "2026-12-14T15:35:37.5Z");
    EXPECT_EQ(d.Summary.Positives, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(d.System.Hostname, "folded name");
    EXPECT_EQ(d.System.OS, "windows");
    EXPECT_EQ(d.System.Username, "");
    EXPECT_TRUE(d.Network.GatewayPing.Success);
    EXPECT_EQ(d.Network.GatewayPing.ExitCode, 7);
    EXPECT_EQ(d.Network.IPConfigLines, (std::vector<std::string>{"one", "twoA"}));
    EXPECT_EQ(d.HostsFile.SizeBytes, 12);
}

// A later version's keys, anywhere and of any shape, are skipped; keys that
// are missing leave their fields empty.
TEST(ReportReader, UnknownKeysSkippedMissingLeftEmpty) {
    const std::string text =
        "version: \"2.0\"\n"
        "format_notes: [a, {b: [c, d]}, e]\n"
        "summary:\n"
        "    status: warning\n"
        "    severity: 3\n"
        "    issues:\n"
        "        - Gateway ping failed\n"
        "system:\n"
        "    hostname: pc\n"
        "    hardware: {cpu: {cores: 8, model: x}, ram: [1, 2]}\n"
        "agent:\n"
        "    process_running: true\n"
        "    config:\n"
        "        listen_address: 127.0.0.1:53\n"
        "        extra: {deep: {deeper: [[[1]]]}}\n"
        "telemetry: !!binary AAEC\n";
    const LoadedReport r = parseReport(text);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.record.Version, "2.0");
    EXPECT_EQ(r.record.Summary.Issues, (std::vector<std::string>{"Gateway ping failed"}));
    EXPECT_EQ(r.record.System.Hostname, "pc");
    EXPECT_TRUE(r.record.Agent.ProcessRunning);
    EXPECT_EQ(r.record.Agent.Config.ListenAddress, "127.0.0.1:53");
    EXPECT_EQ(r.record.Network.DefaultGateway, "");
    EXPECT_TRUE(r.record.APIs.empty());
    EXPECT_EQ(r.record.Timestamp, TimePoint{});
}

std::string nested(int depth) {
    std::string s = "version: \"1.05\"\nsummary: {}\nsystem: {}\nextra: ";
    s +=
        std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
    return s + "\n";
}

TEST(ReportReader, DeepNestingUpToTheLimitIsSkipped) {
    // The root mapping is one level, the unknown key's lists the rest.
    const LoadedReport r = parseReport(nested(kMaxReportDepth - 1));
    EXPECT_TRUE(r.ok) << r.error;
}

TEST(ReportReader, RefusesWithTheReason) {
    const std::string head = "version: \"1.05\"\ntimestamp: 2026-12-14T15:35:37Z\n";
    const std::string minimal = head + "summary: {status: ok}\nsystem: {hostname: h}\n";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"empty", "", "not a report: the file holds no YAML document"},
        {"comments only", "# nothing\n", "not a report: the file holds no YAML document"},
        {"not YAML", "a: [1, 2\nb: c\n", "not YAML: while parsing a flow sequence"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10),
         "not YAML: invalid leading UTF-8 octet at line 1, column 1"},
        {"invalid UTF-8", "version: \"\xC3\x28\"\n", "not YAML: invalid trailing UTF-8 octet"},
        {"a text", "just words\n", "not a report: the document is a text, not a mapping"},
        {"a list", "- a\n- b\n", "not a report: the document is a list, not a mapping"},
        {"other YAML", "version: \"3.8\"\nservices:\n  web: {image: x}\n",
         "not a report: no summary, system"},
        {"no version", "summary: {status: ok}\nsystem: {hostname: h}\n",
         "not a report: no version"},
        {"two documents", minimal + "---\na: b\n",
         "line 5, column 1: a second document; a report is one"},
        {"alias", head + "summary: &s {status: ok}\nsystem: *s\n",
         "line 3, column 10: anchor &s; a report holds no aliases or anchors"},
        {"alias only", minimal + "extra: *x\n",
         "line 5, column 8: alias *x; a report holds no aliases or anchors"},
        {"anchor in a skipped node", minimal + "extra: [a, &x b]\n",
         "line 5, column 12: anchor &x; a report holds no aliases or anchors"},
        {"too deep", nested(kMaxReportDepth),
         "line 4, column 23: `extra` is nested deeper than 16 levels; no report is"},
        {"repeated key", head + "summary: {status: ok, status: error}\nsystem: {}\n",
         "line 3, column 23: repeated key `status`"},
        {"repeated unknown key", minimal + "x: 1\nx: 2\n", "line 6, column 1: repeated key `x`"},
        {"a key that is a list", minimal + "[a]: b\n", "has a key that is a list"},
        {"text for a record", head + "summary: ok\nsystem: {}\n",
         "line 3, column 10: `summary` is a text, expected a mapping"},
        {"mapping for a text", head + "summary: {status: {a: b}}\nsystem: {}\n",
         "`summary.status` is a mapping, expected a text"},
        {"not a boolean", minimal + "agent: {process_running: yes}\n",
         "`agent.process_running` is \"yes\", expected true or false"},
        {"quoted integer", minimal + "hosts_file: {size_bytes: \"12\"}\n",
         "`hosts_file.size_bytes` is a quoted text, expected an integer"},
        {"a value over two lines", minimal + "hosts_file:\n    size_bytes: two\n\n        lines\n",
         "`hosts_file.size_bytes` is \"two\\nlines\", expected a 64-bit integer"},
        {"integer too large", minimal + "hosts_file: {size_bytes: 9223372036854775808}\n",
         "expected a 64-bit integer"},
        {"not a time", "version: \"1.05\"\ntimestamp: yesterday\nsummary: {}\nsystem: {}\n",
         "`timestamp` is \"yesterday\", expected an RFC 3339 time"},
        {"time out of range",
         "version: \"1.05\"\ntimestamp: 2262-04-12T00:00:00Z\nsummary: {}\nsystem: {}\n",
         "expected an RFC 3339 time between 1677 and 2262"},
        {"no such day", "version: \"1.05\"\ntimestamp: 2026-02-30T00:00:00Z\nsummary: {}\n",
         "expected an RFC 3339 time"},
        {"bad base64", minimal + "agent: {version: !!binary abc}\n",
         "`agent.version` is tagged !!binary but is not base64"},
        {"other tag", minimal + "agent: {version: !!int 5}\n",
         "`agent.version` has the tag tag:yaml.org,2002:int, expected a text"},
        {"list entry of the wrong kind", minimal + "apis: [{tls_tests: [5]}]\n",
         "`apis[0].tls_tests[0]` is a text, expected a mapping"},
        {"truncated inside a quoted text", head + "summary: {status: \"ok",
         "truncated report: while scanning a quoted scalar: found unexpected end of stream"},
        {"cut inside a line before the last key", minimal + "network:\n    default_gateway: 1",
         "truncated report: it ends inside line 6 (in `network`), before `hosts_file`"},
        {"truncated inside a value", head.substr(0, head.size() - 5),
         "truncated report: it ends inside `timestamp` (line 2, column 12)"},
        {"truncated between sections", minimal,
         "truncated report: it ends at `system`, before `hosts_file`"},
    };
    for (const Case& c : cases) {
        const LoadedReport r = parseReport(c.text);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.error.find(c.error), std::string::npos)
            << c.name << ": " << r.error << "\n  wanted: " << c.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << c.name << ": not one line";
    }
}

// A report cut short keeps what was read before the end, and says it is cut;
// a text that breaks off before it looks like a report is no cut report.
TEST(ReportReader, ACutReportKeepsWhatWasRead) {
    const std::string head = "version: \"1.05\"\ntimestamp: 2026-12-14T15:35:37Z\n";
    const std::string summary =
        "summary:\n    status: error\n    issues:\n        - Gateway ping failed\n";
    struct Case {
        const char* name;
        std::string text;
        bool cut;
        std::string status, hostname;
    };
    const Case cases[] = {
        {"between sections", head + summary + "system:\n    hostname: PC-1\n", true, "error",
         "PC-1"},
        {"inside a quoted text", head + summary + "system:\n    hostname: \"PC-", true, "error",
         ""},
        {"inside the summary's list",
         head + "summary:\n    status: ok\n    issues:\n        - \"Ga", true, "ok", ""},
        {"before the timestamp", "version: \"1.05\"\nsummary: {status: \"o", false, "", ""},
        {"whole", head + summary + "system: {hostname: PC-1}\nhosts_file: {}\n", false, "error",
         "PC-1"},
    };
    for (const Case& c : cases) {
        const LoadedReport r = parseReport(c.text);
        EXPECT_EQ(r.cut, c.cut) << c.name << ": " << r.error;
        if (!r.ok && !r.cut) continue;
        EXPECT_EQ(r.ok, !c.cut) << c.name;
        if (c.cut) {
            EXPECT_TRUE(r.error.starts_with("truncated report: ")) << c.name << r.error;
        }
        EXPECT_EQ(r.record.Summary.Status, c.status) << c.name;
        EXPECT_EQ(r.record.System.Hostname, c.hostname) << c.name;
    }
}

// What a roll-up keeps of a report: texts cut, list entries beyond the total
// read past and dropped, the report still read whole and in the same order.
TEST(ReportReader, LimitsKeepLessOfAHostileReport) {
    const std::string text =
        "version: \"1.05\"\ntimestamp: 2026-12-14T15:35:37Z\n"
        "summary: {status: warning, issues: [a, b, c, d], positives: [p, q]}\n"
        "system: {hostname: ABCDEFGH, username: !!binary QUJDREVGR0g=}\nhosts_file: {}\n";
    struct Case {
        const char* name;
        ReadLimits limits;
        std::string hostname, username;
        std::vector<std::string> issues, positives;
    };
    const Case cases[] = {
        {"none", {}, "ABCDEFGH", "ABCDEFGH", {"a", "b", "c", "d"}, {"p", "q"}},
        {"texts", {7, SIZE_MAX}, "ABCDEFG", "ABCDEFG", {"a", "b", "c", "d"}, {"p", "q"}},
        {"entries across lists",
         {SIZE_MAX, 5},
         "ABCDEFGH",
         "ABCDEFGH",
         {"a", "b", "c", "d"},
         {"p"}},
        {"entries within a list", {SIZE_MAX, 2}, "ABCDEFGH", "ABCDEFGH", {"a", "b"}, {}},
    };
    for (const Case& c : cases) {
        const LoadedReport r = parseReport(text, c.limits);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_EQ(r.record.System.Hostname, c.hostname) << c.name;
        EXPECT_EQ(r.record.System.Username, c.username) << c.name;
        EXPECT_EQ(r.record.Summary.Issues, c.issues) << c.name;
        EXPECT_EQ(r.record.Summary.Positives, c.positives) << c.name;
        EXPECT_EQ(r.record.Summary.Status, "warning") << c.name;
    }
}

TEST(ReportReader, UTF16ToUTF8) {
    struct Case {
        const char* name;
        std::string in;
        std::optional<std::string> out;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"little endian", "\xFF\xFEv\0\xE4\0\n\0"s, "v\xC3\xA4\n"},
        {"big endian", "\xFE\xFF\0v\x20\xAC"s, "v\xE2\x82\xAC"},
        {"surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
        {"lone high surrogate", "\xFF\xFE\x3D\xD8x\0"s, "\xEF\xBF\xBDx"},
        {"lone low surrogate at the end", "\xFF\xFE\x00\xDE"s, "\xEF\xBF\xBD"},
        {"odd last byte dropped",
         "\xFF\xFE"
         "a\0b"s,
         "a"},
        {"no BOM: not UTF-16", "v\0e\0"s, std::nullopt},
        {"UTF-8 BOM: not UTF-16", "\xEF\xBB\xBFv"s, std::nullopt},
        {"one byte", "\xFF"s, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(utf16ToUTF8(c.in), c.out) << c.name;
}

// A report of another version without the last key is read as it is.
TEST(ReportReader, OtherVersionsNeedNotEndWithTheLastKey) {
    const LoadedReport r =
        parseReport("version: \"0.9\"\ntimestamp: 2026-12-14T15:35:37Z\nsummary: {}\nsystem: {}\n");
    EXPECT_TRUE(r.ok) << r.error;
}

}  // namespace
}  // namespace velkaro::triage
