// velkarotriage on reports the collector made (tests/testdata/reports): show
// and diff, as text and as JSON, compared with the expected files byte for
// byte; and each kind of file that is no report refused with its reason.
// VELKARO_UPDATE_EXPECTED=1 writes the expected files instead of comparing.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"
#include "triage/cli.h"
#include "triage/json_out.h"
#include "triage/report_reader.h"
#include "util/sys.h"

namespace velkaro::triage {
namespace {

namespace fs = std::filesystem;

// Runs in the reports' folder, so that outputs name the files as support
// would type them.
class InReportsFolder {
  public:
    InReportsFolder() : saved_(fs::current_path()) {
        fs::current_path(test::testdataPath("reports"));
    }
    ~InReportsFolder() { fs::current_path(saved_); }
    InReportsFolder(const InReportsFolder&) = delete;
    InReportsFolder& operator=(const InReportsFolder&) = delete;

  private:
    fs::path saved_;
};

void expectOutput(const std::vector<std::string>& args, const std::string& expectedFile) {
    InReportsFolder here;
    const TriageRun run = runTriage(args, false);
    const std::string name = "expected/" + expectedFile;
    EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
    if (sys::getEnv("VELKARO_UPDATE_EXPECTED")) {
        test::writeFileBytes(name, run.out);
        return;
    }
    EXPECT_EQ(run.out, test::readFileBytes(name)) << "differs from " << name;
}

TEST(TriageFiles, ShowText) {
    for (const char* r : {"healthy", "gateway-failed", "tls-inspection", "german"})
        expectOutput({"show", std::string(r) + ".yaml"}, "show-" + std::string(r) + ".txt");
}

TEST(TriageFiles, ShowJSON) {
    for (const char* r : {"healthy", "gateway-failed", "tls-inspection", "german"})
        expectOutput({"show", "--format", "json", std::string(r) + ".yaml"},
                     "show-" + std::string(r) + ".json");
}

TEST(TriageFiles, Diff) {
    expectOutput({"diff", "gateway-failed.yaml", "healthy.yaml"},
                 "diff-gateway-failed-healthy.txt");
    expectOutput({"diff", "--format=json", "gateway-failed.yaml", "healthy.yaml"},
                 "diff-gateway-failed-healthy.json");
    expectOutput({"diff", "healthy.yaml", "tls-inspection.yaml"},
                 "diff-healthy-tls-inspection.txt");
    expectOutput({"diff", "healthy.yaml", "--format", "json", "tls-inspection.yaml"},
                 "diff-healthy-tls-inspection.json");
    expectOutput({"diff", "tls-inspection.yaml", "german.yaml"}, "diff-tls-inspection-german.txt");
}

TEST(TriageFiles, DiffOfTwoHostsWarnsOnStandardErrorWithJSON) {
    InReportsFolder here;
    const TriageRun run =
        runTriage({"diff", "--format", "json", "healthy.yaml", "german.yaml"}, false);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err,
              "velkarotriage: warning: the reports are of different hosts (DESKTOP-WIN11-HOME "
              "and vujh); compared all the same\n");
    EXPECT_NE(run.out.find("\"warnings\": [\n    \"the reports are of different hosts"),
              std::string::npos);
}

TEST(TriageFiles, RefusesEachKindOfBadFile) {
    InReportsFolder here;
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"bad/report.zip", "not YAML: control characters are not allowed at line 1, column 3"},
        {"bad/netplan.yaml", "not a report: no version, summary, system"},
        {"bad/alias.yaml", "line 13, column 9: anchor &host; a report holds no aliases or anchors"},
        {"bad/deep.yaml",
         "line 29, column 65: `future_section` is nested deeper than 16 levels; no report is"},
        {"bad/no-such-report.yaml", "no such file"},
        {"bad", "a folder, not a report file"},
    };
    for (const Case& c : cases) {
        const TriageRun run = runTriage({"show", c.file}, false);
        EXPECT_EQ(run.exitCode, 1) << c.file;
        EXPECT_EQ(run.out, "") << c.file;
        EXPECT_EQ(run.err, std::string("velkarotriage: ") + c.file + ": " + c.reason + "\n");
    }
}

// An upload cut short still holds its summary: show gives what was read,
// marked as cut, and names the place on standard error.
TEST(TriageFiles, ShowsWhatACutReportHolds) {
    InReportsFolder here;
    struct Case {
        const char* file;
        const char* reason;
        const char* status;
    };
    const Case cases[] = {
        {"bad/truncated.yaml",
         "truncated report: while scanning a quoted scalar: found unexpected end of stream at "
         "line 83, column 33",
         "ok"},
        {"bad/cut-at-line.yaml", "truncated report: it ends at `network`, before `hosts_file`",
         "ok"},
    };
    for (const Case& c : cases) {
        const TriageRun run = runTriage({"show", c.file}, false);
        EXPECT_EQ(run.exitCode, 0) << c.file;
        EXPECT_EQ(run.err, std::string("velkarotriage: warning: ") + c.file + ": " + c.reason +
                               "; what was read is shown\n");
        EXPECT_NE(run.out.find(std::string("status     ") + c.status +
                               "\nCUT        the report "
                               "ends early; what was read is shown: " +
                               c.reason + "\n"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("\npositives ("), std::string::npos) << run.out;

        const TriageRun json = runTriage({"show", "--format", "json", c.file}, false);
        EXPECT_EQ(json.exitCode, 0);
        const JSON doc = JSON::parse(json.out);
        EXPECT_EQ(doc["cut"], c.reason);
        EXPECT_EQ(doc["status"], c.status);
    }
    // A whole report has no "cut" key.
    EXPECT_FALSE(JSON::parse(runTriage({"show", "--format", "json", "healthy.yaml"}, false).out)
                     .contains("cut"));
}

// What arrives on the share is not always what the collector wrote: saved
// again as UTF-16 by PowerShell (with CRLF), or without its last line feed.
TEST(TriageFiles, ReportsSavedAgainReadAsTheOriginal) {
    InReportsFolder here;
    const std::string original = test::readFileBytes("healthy.yaml");
    auto utf16 = [](const std::string& utf8, bool little) {
        std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
        for (size_t i = 0; i < utf8.size();) {  // the fixture is ASCII but for a few characters
            const unsigned char c = static_cast<unsigned char>(utf8[i]);
            uint32_t cp = c;
            size_t len = 1;
            if (c >= 0xF0)
                cp = c & 0x07, len = 4;
            else if (c >= 0xE0)
                cp = c & 0x0F, len = 3;
            else if (c >= 0xC0)
                cp = c & 0x1F, len = 2;
            for (size_t k = 1; k < len; ++k)
                cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
            i += len;
            std::vector<uint32_t> units;
            if (cp >= 0x10000)
                units = {0xD800 + ((cp - 0x10000) >> 10), 0xDC00 + ((cp - 0x10000) & 0x3FF)};
            else
                units = {cp};
            for (uint32_t u : units) {
                const char lo = char(u & 0xFF), hi = char(u >> 8);
                out += little ? std::string{lo, hi} : std::string{hi, lo};
            }
        }
        return out;
    };
    std::string crlf;
    for (char c : original) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"UTF-16LE with BOM and CRLF (Out-File)", utf16(crlf, true)},
        {"UTF-16BE with BOM", utf16(original, false)},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + original},
        {"no final line feed", original.substr(0, original.size() - 1)},
        {"CRLF, no final line break", crlf.substr(0, crlf.size() - 2)},
    };
    const std::string want = runTriage({"show", "--format", "json", "healthy.yaml"}, false).out;
    test::TempDir dir;
    for (const Case& c : cases) {
        const std::string file = (dir.path() / "healthy.yaml").string();
        test::writeFileBytes(file, c.bytes);
        const TriageRun run = runTriage({"show", "--format", "json", file}, false);
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        JSON got = JSON::parse(run.out), expected = JSON::parse(want);
        got.erase("file");
        expected.erase("file");
        EXPECT_EQ(got, expected) << c.name;
    }
}

TEST(TriageFiles, RefusesAFileOver64MiBUnread) {
    test::TempDir dir;
    const fs::path big = dir.path() / "big.yaml";
    test::writeFileBytes(big, "version: \"1.05\"\n");
    fs::resize_file(big, static_cast<uintmax_t>(kMaxReportBytes) + 1);  // sparse: nothing written
    const LoadedReport r = loadReport(big.string());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "larger than 64 MiB (67108865 bytes); no report is");
}

TEST(TriageFiles, DiffNamesEveryFileThatCannotBeRead) {
    InReportsFolder here;
    const TriageRun run = runTriage({"diff", "bad/alias.yaml", "missing.yaml"}, false);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "velkarotriage: bad/alias.yaml: line 13, column 9: anchor &host; a report holds no "
              "aliases or anchors\n"
              "velkarotriage: missing.yaml: no such file\n");
}

}  // namespace
}  // namespace velkaro::triage
