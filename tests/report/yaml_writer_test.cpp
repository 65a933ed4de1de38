/*
 * Pins the text that renderYAML builds from a Diagnostics record, the empty lines that
 * formatYAMLWithSpacing then adds, and the file that writeYAML leaves on disk. A filled report is
 * compared with a stored fixture first; tables of small cases then take single rules. The tables
 * that render start each case from a default Diagnostics, let the case change it and look for
 * fragments of the output, so a failure points to one rule. The spacing step is also run on
 * hand-written text and on random reports.
 */
#include "report/yaml_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "report/yaml_scalar.h"
#include "test_support.h"
#include "yaml_random_records.h"

namespace velkaro {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The two parts are added, so a time before 1970 takes a negative second count and a positive
// rest: utc(-1, 500000000) is half a second before the epoch.
TimePoint utc(int64_t seconds, int64_t nanos = 0) {
    return TimePoint(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
}

// A filled report in the shape a real run gives.
Diagnostics sampleReport() {
    Diagnostics d;
    d.Version = "1.05";
    d.Timestamp = utc(1797262537, 123456700);  // 2026-12-14T15:35:37.1234567Z
    d.Summary.Status = "warning";
    d.Summary.Positives = {"Agent process is running", "DNS lookups succeed"};
    // Values go in by position here and in the records below. A field added or moved in the middle
    // of a record shifts them, with no compile error where the types still fit.
    d.System = {"DESKTOP-7Q2K",
                "windows",
                "amd64",
                "jdoe",
                "2026-12-14T15:35:37Z",
                "2026-12-14 16:35:37 +0100",
                "W. Europe Standard Time"};
    d.Network.IPConfigRaw =
        "\r\nWindows IP Configuration\r\n\r\n   Host Name . . . : DESKTOP-7Q2K\r\n";
    // The raw text above cut at its CRLFs, without the empty piece after the last one. Both are
    // set by hand, so change them together.
    d.Network.IPConfigLines = {"", "Windows IP Configuration", "",
                               "   Host Name . . . : DESKTOP-7Q2K"};
    d.Network.DNSSuffixes.Source = "ipconfig";
    d.Network.DNSSuffixes.DHCPEnabled = true;
    d.Network.Adapters = {{"Ethernet", {"192.168.1.1", "8.8.8.8"}, false, "ipconfig"},
                          {"Wi-Fi", {}, true, "ipconfig"}};
    d.Network.RegistryDNS = {
        {"{4F1C2A}", {}, {"192.168.1.1"}, "", "Tcpip\\Parameters\\Interfaces\\{4F1C2A}"}};
    d.Network.DefaultGateway = "192.168.1.1";
    // One ping that succeeds with output and, below, one that fails with -1 and an error text, so
    // the fixture covers both shapes of the record.
    d.Network.GatewayPing = {"ping -n 2 192.168.1.1",      true, 0, "",
                             "Reply from 192.168.1.1\r\n", ""};
    d.Network.InternetHost = "8.8.8.8";
    d.Network.InternetPing = {"ping -n 2 8.8.8.8", false, -1, "exec: not found", "", ""};
    d.Network.Loopback53 = {{"UDP", "127.0.0.1:53", "", 4321, "quellbox.exe", true},
                            {"TCP", "127.0.0.1:53", "LISTENING", 4321, "", false}};
    d.DNS.CanaryFQDN = "canary.example.net";
    d.DNS.SystemLookup = {"canary.example.net", "system", true, {"10.0.0.1"}, "", "system_default"};
    d.DNS.LoopbackLookup = {"canary.example.net", "127.0.0.1", false, {}, "timed out", "127.0.0.1"};
    d.DNS.UpstreamLookup = {"canary.example.net", "", true, {"10.0.0.1"}, "", "8.8.8.8"};
    // A copy, so SystemLookup has to be filled before this line.
    d.DNS.CanaryLookup = d.DNS.SystemLookup;
    d.Agent = {"quellbox.exe", true, "2.4.1", {"127.0.0.1:53", {"9.9.9.9"}}};
    // The first host has an address and a TLS test, the second only a lookup error and empty
    // lists.
    d.APIs = {{"api.example.net",
               {"203.0.113.7"},
               "",
               {{"203.0.113.7", "api.example.net", 443, true, "", 42}}},
              {"down.example.net", {}, "no such host", {}}};
    d.Proxy.WinHTTP = {"netsh winhttp show proxy", "direct"};
    d.Proxy.WinINET = {"reg query HKCU\\...\\Internet Settings", 0, "", "", true, ""};
    // The other proxy variables stay empty, so the fixture also shows an env record with keys left
    // out.
    d.Proxy.Env.HTTPS = "http://proxy:3128";
    d.Artifacts.InstallPath = "C:\\Program Files\\Quellbox";
    d.Artifacts.Required = {{"quellbox.exe", true, 1048576, ""}, {"settings.json", false, 0, ""}};
    d.Artifacts.Missing = {"settings.json"};
    d.Artifacts.ConfigJSON = "{\n  \"mode\": \"strict\"\n}\n";
    d.Artifacts.CollectorVersion = "1.05";
    d.HostsFile = {"C:\\Windows\\System32\\drivers\\etc\\hosts", 824, {"127.0.0.1 localhost"}};
    return d;
}

// The whole report: keys and their order, indentation, left-out keys, the
// forms of the values and the empty lines of the spacing step.
TEST(YAMLWriter, SampleReportMatchesFixture) {
    // The whole text is compared, so a change to sampleReport, to a key or to the spacing needs
    // the same change in the fixture.
    std::string spaced = formatYAMLWithSpacing(renderYAML(sampleReport()));
    EXPECT_EQ(spaced, test::readTestData("report/sample_report.yaml"));
}

// Unquoted, 1.05 would load as a number and not as text. The timestamp is never set here, and a
// default one prints as the epoch.
TEST(YAMLWriter, FirstLineIsTheQuotedVersion) {
    Diagnostics d;
    d.Version = "1.05";
    EXPECT_TRUE(renderYAML(d).starts_with("version: \"1.05\"\ntimestamp: 1970-01-01T00:00:00Z\n"));
}

TEST(YAMLWriter, TimestampRFC3339) {
    struct Case {
        TimePoint t;
        std::string expected;
    };
    // Trailing zeros of the fraction are cut, and with a zero fraction the point goes too:
    // 123456700 ns gives .1234567, 10 ns gives .00000001 and 0 gives nothing. Leading zeros stay,
    // since they carry the value.
    const Case cases[] = {
        {utc(0), "1970-01-01T00:00:00Z"},
        {utc(1797262537, 123456700), "2026-12-14T15:35:37.1234567Z"},
        {utc(1797262537, 500000000), "2026-12-14T15:35:37.5Z"},
        {utc(1797262537, 1), "2026-12-14T15:35:37.000000001Z"},
        {utc(1797262537, 999999999), "2026-12-14T15:35:37.999999999Z"},
        {utc(951782400), "2000-02-29T00:00:00Z"},  // leap day
        {utc(-1, 500000000), "1969-12-31T23:59:59.5Z"},
        {utc(4102444799, 10), "2099-12-31T23:59:59.00000001Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatRFC3339(c.t), c.expected);
}

// Literal blocks in every position a text can stand: the indentation
// indicator counts from the key's column, or from the dash for an entry, so it
// is 4 for keys at columns 0, 4 and 8 and 2 at columns 6 and 10 and for list
// entries. The content stays at the next multiple of 4 (dash + 2 for entries).
TEST(YAMLWriter, LiteralIndicatorCountsFromTheNode) {
    // The leading space is what makes an indicator necessary: without one, a reader takes the
    // indentation from the first line and would count that space as part of it. There is no final
    // line feed, hence the "-" in each expected header.
    const std::string text = " x\ny";
    struct Case {
        const char* where;
        std::function<void(Diagnostics&)> set;
        std::string expected;
    };
    // Worked through for hostname: the key is at column 4 and the indicator is 4, so content
    // starts at column 8. The y line has 8 spaces, and the x line has 9 because of the text's own
    // space. For a key at column 6, 6 + 2 gives the same 8.
    const Case cases[] = {
        {"column 0", [&](Diagnostics& d) { d.Version = text; }, "\nversion: |4-\n     x\n    y\n"},
        {"column 4", [&](Diagnostics& d) { d.System.Hostname = text; },
         "\n    hostname: |4-\n         x\n        y\n"},
        {"column 8", [&](Diagnostics& d) { d.DNS.SystemLookup.Error = text; },
         "\n        error: |4-\n             x\n            y\n"},
        // Columns 6 and 10: with a 4 here the whole file failed to load.
        {"column 6, first key on the dash line",
         [&](Diagnostics& d) {
             // The dash is at column 4 but the key after it starts at column 6, and the indicator
             // counts from there: 6 + 2 = 8. Counted from the dash it would have to be 4.
             d.APIs = {{text, {}, "", {}}};
         },
         "\n    - host: |2-\n         x\n        y\n"},
        {"column 6",
         [&](Diagnostics& d) {
             d.APIs = {{"h", {}, text, {}}};
         },
         "\n      lookup_error: |2-\n         x\n        y\n"},
        {"column 6, resolver_tls",
         [&](Diagnostics& d) {
             d.Resolvers = {{"a", "n", 853, false, text, 0}};
         },
         "\n      error: |2-\n         x\n        y\n"},
        {"column 10, required_files",
         [&](Diagnostics& d) {
             d.Artifacts.Required = {{"f", false, 0, text}};
         },
         "\n          error: |2-\n             x\n            y\n"},
        {"column 10",
         [&](Diagnostics& d) {
             d.APIs = {{"h", {}, "", {{"a", "n", 443, false, text, 0}}}};
         },
         "\n          error: |2-\n             x\n            y\n"},
        {"issues entry", [&](Diagnostics& d) { d.Summary.Issues = {text}; },
         "\n    issues:\n        - |2-\n           x\n          y\n"},
        {"entries_preview entry",
         [&](Diagnostics& d) {
             // The plain entry in front shows that the block form is chosen for each entry and not
             // for the whole list. The dash is at column 8, so content starts at 8 + 2 = 10.
             d.HostsFile.EntriesPreview = {"a", text};
         },
         "\n        - a\n        - |2-\n           x\n          y\n"},
        {"entry under a key at column 6",
         [&](Diagnostics& d) {
             d.APIs = {{"h", {text}, "", {}}};
         },
         "\n      ips:\n        - |2-\n           x\n          y\n"},
        {"entry under a key at column 8",
         [&](Diagnostics& d) { d.Network.DNSSuffixes.ConnectionSuffixes = {text}; },
         "\n        connection_suffixes:\n            - |2-\n               x\n              y\n"},
    };
    for (const auto& c : cases) {
        Diagnostics d;
        c.set(d);
        std::string y = "\n";  // so that the first key matches "\nkey"
        y += renderYAML(d);
        EXPECT_THAT(y, HasSubstr(c.expected)) << c.where;
    }
}

// Dashes go to the next multiple of 4 after the column of their key: apis at 0 has them at 4, ips
// at 6 and adapters_dns at 4 both at 8, dns_servers at 10 and suffix_search_list at 8 both at 12.
// The keys of an entry line up two columns after its dash.
TEST(YAMLWriter, NestedIndentation) {
    Diagnostics d;
    d.APIs = {{"h", {"1.2.3.4"}, "", {{"1.2.3.4", "h", 443, true, "", 7}}}};
    d.Network.Adapters = {{"Ethernet", {"8.8.8.8"}, false, "ipconfig"}};
    d.Network.DNSSuffixes.SuffixSearchList = {"corp.example"};
    std::string y = renderYAML(d);
    EXPECT_THAT(
        y,
        HasSubstr("\napis:\n    - host: h\n      ips:\n        - 1.2.3.4\n      tls_tests:\n"
                  "        - address: 1.2.3.4\n          server_name: h\n          port: 443\n"));
    // The fragment has no gap, so it also proves that a false different_from_primary leaves
    // nothing between the servers and source.
    EXPECT_THAT(y,
                HasSubstr("\n    adapters_dns:\n        - name: Ethernet\n          dns_servers:\n"
                          "            - 8.8.8.8\n          source: ipconfig\n"));
    // One filled list is enough to keep the record, and source is then written even though it is
    // empty.
    EXPECT_THAT(
        y,
        HasSubstr("\n    dns_suffixes:\n        suffix_search_list:\n            - corp.example\n"
                  "        source: \"\"\n"));
}

TEST(YAMLWriter, KeysLeftOutWhenEmpty) {
    struct Case {
        const char* what;
        std::function<void(Diagnostics&)> set;
        // Fragments to find and fragments that must not occur. A leading line feed fixes the
        // column: without it, "ips: []" after six spaces would also be found inside the line that
        // has eight.
        std::vector<std::string> present, absent;
    };
    // Fragments that run on into the next key, such as default_gateway after source, prove that
    // nothing else was written in between.
    const Case cases[] = {
        {"no API host, no resolver target",
         [](Diagnostics&) {},
         {"\nversion:", "\ntimestamp:", "\nsummary:", "\nsystem:", "\nnetwork:", "\ndns:",
          "\nagent:", "\nproxy:", "\nagent_artifacts:", "\nhosts_file:"},
         {"\napis:", "\nresolver_tls:", "ipconfig_lines", "dns_suffixes", "\n    env:"}},
        {"env with one value",
         [](Diagnostics& d) { d.Proxy.Env.NoProxy = "localhost"; },
         {"\n    env:\n        no_proxy: localhost\n"},
         {"http_proxy", "https_proxy"}},
        // Unmarked fields count too: source alone keeps the record.
        {"dns_suffixes with only a source",
         [](Diagnostics& d) { d.Network.DNSSuffixes.Source = "ipconfig"; },
         {"\n    dns_suffixes:\n        source: ipconfig\n    default_gateway:"},
         {"primary_suffix", "dhcp_enabled"}},
        {"dns_suffixes with only dhcp_enabled",
         [](Diagnostics& d) { d.Network.DNSSuffixes.DHCPEnabled = true; },
         {"\n    dns_suffixes:\n        dhcp_enabled: true\n        source: \"\"\n"},
         {}},
        {"required file of size 0",
         [](Diagnostics& d) {
             // The first entry loses size_bytes and error, which are 0 and empty, but keeps exists
             // although it is false. Whether an empty value drops its key depends on the key, not
             // on the value.
             d.Artifacts.Required = {{"a.json", false, 0, ""}, {"b.exe", true, 9, "denied"}};
         },
         {"\n        - name: a.json\n          exists: false\n        - name: b.exe\n          "
          "exists: true\n"
          "          size_bytes: 9\n          error: denied\n"},
         {}},
        {"adapter servers match the first",
         [](Diagnostics& d) {
             // Here a false flag does drop its key, unlike exists above.
             d.Network.Adapters = {{"A", {"1.1.1.1"}, false, "ipconfig"}};
         },
         {},
         {"different_from_primary"}},
        {"UDP binding without state",
         [](Diagnostics& d) {
             // The fragment runs from pid straight into dns, so the three empty or false fields
             // left no key behind. The absent process_name carries its indentation because agent
             // can have a key of the same name at column 4.
             d.Network.Loopback53 = {{"UDP", "127.0.0.1:53", "", 7, "", false}};
         },
         {"\n        - proto: UDP\n          local_address: 127.0.0.1:53\n          pid: 7\ndns:"},
         {"state:", "\n          process_name", "is_agent_process"}},
        {"system lookup carries server",
         [](Diagnostics& d) { d.DNS.SystemLookup.Server = "system"; },
         {"\n    system_lookup:\n        fqdn: \"\"\n        server: system\n"},
         {}},
        {"unmarked lists always written",
         [](Diagnostics& d) {
             // The empty lists still come out as [], while the empty lookup error loses its key.
             d.APIs = {{"h", {}, "", {}}};
         },
         {"\n    issues: []\n", "\n    positives: []\n", "\n        ips: []\n", "\n      ips: []\n",
          "\n      tls_tests: []\n", "\n        upstream_resolvers: []\n",
          "\n    required_files: []\n"},
         {"lookup_error"}},
    };
    for (const auto& c : cases) {
        Diagnostics d;
        c.set(d);
        std::string y = "\n";
        y += renderYAML(d);
        for (const auto& p : c.present) EXPECT_THAT(y, HasSubstr(p)) << c.what;
        for (const auto& a : c.absent) EXPECT_THAT(y, Not(HasSubstr(a))) << c.what;
    }
}

TEST(YAMLWriter, EmptyIssuesListAfterAnEmptyLine) {
    Diagnostics d;
    d.Summary.Status = "ok";
    // Both keys at column 4 get an empty line in front, the first one right under summary too, and
    // the empty list stays on the line of its key.
    EXPECT_THAT(formatYAMLWithSpacing(renderYAML(d)),
                HasSubstr("\nsummary:\n\n    status: ok\n\n    issues: []\n"));
}

// Used by both spacing tables. Input and expected are whole texts and compared as such, so one
// line feed too many or too few fails the case.
struct SpacingCase {
    const char* what;
    std::string input, expected;
};

// As the cases show, an empty line goes before a top-level key, unless it is the first line, and
// before a key at column 4, unless it belongs to agent. Deeper keys and list entries get none. A
// line that holds only a tab does not count as empty and stays.
TEST(YAMLSpacing, LinesAsWritten) {
    const SpacingCase cases[] = {
        {"top-level keys and keys at column 4",
         "a: 1\nb:\n    c: 2\n    d:\n        e: 3\n        - f\n    - g\n",
         "a: 1\n\nb:\n\n    c: 2\n\n    d:\n        e: 3\n        - f\n    - g\n"},
        {"agent keeps its keys together", "agent:\n    process_name: q\n    config:\nx: 1\n",
         "agent:\n    process_name: q\n    config:\n\nx: 1\n"},
        {"a leading empty line is dropped", "\na: 1\n", "a: 1\n"},
        {"runs of empty lines outside blocks shrink to one", "a: 1\n\n\n\n    - x\n\t\n",
         "a: 1\n\n    - x\n\t\n"},
        {"a text without a final line feed", "a: 1", "a: 1"},
        {"list entries with keys get none", "l:\n    - k: v\n      j: w\n",
         "l:\n    - k: v\n      j: w\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatYAMLWithSpacing(c.input), c.expected) << c.what;
}

// Lines of a literal block are content: copied as they are, never dropped,
// never preceded by an added empty line.
TEST(YAMLSpacing, LiteralBlocksCopiedUnchanged) {
    // In these cases a block runs on until a line with text that is indented no deeper than its
    // key or dash. From there the usual rules hold again: "b: 1" gets an empty line in front, but
    // not a second one where a keep block already ends in one. Headers occur after a key, a dash,
    // a dash with a key and a tag. A bar inside quotes opens no block, so the empty lines after it
    // still shrink to one.
    const SpacingCase cases[] = {
        // before: the run of empty lines shrank to one
        {"run of empty lines", "a: |\n    x\n\n\n\n    y\nb: 1\n",
         "a: |\n    x\n\n\n\n    y\n\nb: 1\n"},
        // before: the tab-only line after the empty line vanished
        {"tab-only line after an empty line", "a: |-\n    x\n\n    \t\nb: 1\n",
         "a: |-\n    x\n\n    \t\n\nb: 1\n"},
        {"key-like content lines get no empty line",
         "s:\n    t: |\n        u: v\n        w:\n    z: 1\n",
         "s:\n\n    t: |\n        u: v\n        w:\n\n    z: 1\n"},
        {"leading empty lines with an indicator", "s:\n    t: |4+\n\n\n        u\n\n    z: 1\n",
         "s:\n\n    t: |4+\n\n\n        u\n\n    z: 1\n"},
        {"keep block ends in its own empty line", "a: |+\n    x\n\nb: 1\n",
         "a: |+\n    x\n\nb: 1\n"},
        {"list entry block", "l:\n    - |2-\n\n      x\n    - y\n",
         "l:\n    - |2-\n\n      x\n    - y\n"},
        {"first key on a dash line", "l:\n    - k: |2\n\n        x\n      j: 1\n",
         "l:\n    - k: |2\n\n        x\n      j: 1\n"},
        {"binary block", "a: !!binary |\n    QUJD\n\n    REVG\nb: 1\n",
         "a: !!binary |\n    QUJD\n\n    REVG\n\nb: 1\n"},
        {"block at the end", "a: |+\n    x\n\n", "a: |+\n    x\n\n"},
        {"quoted bar is no block", "a: '|'\n\n\nb: 1\n", "a: '|'\n\nb: 1\n"},
        {"entry text like a key", "l:\n    - 'k: |'\n\n\n    - y\n",
         "l:\n    - 'k: |'\n\n    - y\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatYAMLWithSpacing(c.input), c.expected) << c.what;
}

// Empty lines only ever added, never any other change; checked over random
// reports (the native round trip also reads them back).
TEST(YAMLSpacing, OnlyInsertsEmptyLinesInRandomReports) {
    // The fixed seed gives the same reports on each run of a build, so the report number in a
    // failure message can be found again.
    std::mt19937_64 rng(4242);
    for (int i = 0; i < 300; ++i) {
        bool uniform = i % 2 == 0;
        // Even rounds pass true and a random text, odd ones false and an empty text. Arguments are
        // evaluated before the call, so that text is drawn from rng ahead of the report's own
        // values.
        Diagnostics d = test::randomDiagnostics(rng, uniform, uniform ? test::randomText(rng) : "");
        std::string rendered = renderYAML(d);
        std::string spaced = formatYAMLWithSpacing(rendered);
        ASSERT_TRUE(yaml::validUTF8(spaced));
        // YAML readers take a raw carriage return as a line break and turn it into a line feed, so
        // a text holding one would not load back unchanged.
        ASSERT_EQ(spaced.find('\r'), std::string::npos);
        // The walk below needs this: with a final line feed, se is a real position for as long as
        // s is inside the text. Otherwise npos + 1 would send s back to 0.
        ASSERT_TRUE(spaced.ends_with('\n'));
        size_t r = 0, s = 0;
        bool ok = true;
        // Walks both texts line by line. Equal lines move both positions on, an empty line found
        // only in spaced moves s alone, and any other difference ends the walk with ok false. For
        // "a: 1", "b: 2" against "a: 1", "", "b: 2", s moves three times and r twice.
        while (s < spaced.size() || r < rendered.size()) {
            size_t se = spaced.find('\n', s), re = rendered.find('\n', r);
            std::string_view sl = std::string_view(spaced).substr(s, se - s);
            std::string_view rl =
                r < rendered.size() ? std::string_view(rendered).substr(r, re - r) : "";
            // The test of r has to come first. Once rendered is used up, rl is empty and would
            // equal an added empty line, and re is npos, so r would wrap to 0.
            if (r < rendered.size() && sl == rl) {
                r = re + 1;
            } else if (!sl.empty() || s >= spaced.size()) {
                // Reached when spaced has a line with text that rendered lacks at this point, or
                // when it ends while rendered still has lines.
                ok = false;
                break;
            }
            s = se + 1;
        }
        ASSERT_TRUE(ok) << "report " << i << ":\n" << rendered;
    }
}

TEST(YAMLWriter, WritesWholeFileAndReplacesOldContent) {
    test::TempDir dir;
    auto path = (dir.path() / "results.yaml").string();
    // Far longer than the report, so a write that did not cut the old file off would leave x bytes
    // at the end.
    test::writeFileBytes(path, std::string(100000, 'x'));
    Diagnostics d = sampleReport();
    ASSERT_EQ(writeYAML(path, d), std::nullopt);
    // The file holds the spaced text, not the direct output of renderYAML.
    EXPECT_EQ(test::readFileBytes(path), formatYAMLWithSpacing(renderYAML(d)));
}

TEST(YAMLWriter, WriteFailureNamesThePath) {
    test::TempDir dir;
    // The first path shows that the writer does not create missing folders; the second cannot be
    // opened as a file at all.
    const std::string paths[] = {
        (dir.path() / "missing" / "results.yaml").string(),  // folder does not exist
        dir.path().string(),                                 // a folder
    };
    for (const auto& p : paths) {
        auto err = writeYAML(p, sampleReport());
        ASSERT_TRUE(err.has_value()) << p;
        // Looks for the last part of the path only, which leaves open how the message writes the
        // folders in front of it.
        EXPECT_THAT(*err, HasSubstr(std::filesystem::path(p).filename().string())) << p;
    }
}

}  // namespace
}  // namespace velkaro
