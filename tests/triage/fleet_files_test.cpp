// velkarotriage summary and export on the fleet of collector-made reports
// (tests/testdata/fleet, made by tools/make-fleet-reports.sh): every format
// compared with the expected files byte for byte, from tests/testdata so that
// the files are named as typed ("fleet/hq/vujh.yaml") wherever the checkout is.
// VELKARO_UPDATE_EXPECTED=1 writes the expected files instead of comparing.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"
#include "triage/cli.h"
#include "triage/json_out.h"
#include "util/sys.h"

namespace velkaro::triage {
namespace {

namespace fs = std::filesystem;

// Runs velkarotriage command lines in process through runTriage and checks exit code, error text
// and output. The current directory is shared by the whole process: InTestdataFolder moves it to
// the testdata folder for as long as the object lives, so that relative operands and expected
// files resolve there, and moves it back on destruction. The golden tests go through expectOutput,
// which makes a guard of its own for each command; tests that inspect a run themselves hold one
// guard for their whole body.
class InTestdataFolder {
  public:
    // The old directory is read in the initialiser list, before the body changes it; in the other
    // order the destructor would go back to testdata.
    InTestdataFolder() : saved_(fs::current_path()) { fs::current_path(test::testdataPath("")); }
    // Runs on an early return too, as when an ASSERT_ fails, so a failing test does not leave
    // later ones in the wrong folder.
    ~InTestdataFolder() { fs::current_path(saved_); }
    InTestdataFolder(const InTestdataFolder&) = delete;
    InTestdataFolder& operator=(const InTestdataFolder&) = delete;

  private:
    fs::path saved_;
};

// What summary prints on the error output for the whole fleet. Export and compare name each file
// there instead, so their tests pass their own text.
constexpr const char* kUnreadableNote =
    "velkarotriage: 2 files could not be read; the summary names each with the reason\n";

// The exit code is expected to be 0 although two files are unreadable, since others were read. The
// checks are EXPECT_, so one differing format does not keep the next command from running.
void expectOutput(const std::vector<std::string>& args, const std::string& expectedFile,
                  const std::string& expectedErr = kUnreadableNote) {
    // Has to come before the run and the file access, because the operands and the expected file's
    // name are both relative.
    InTestdataFolder here;
    const TriageRun run = runTriage(args, false);
    const std::string name = "fleet/expected/" + expectedFile;
    EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
    EXPECT_EQ(run.err, expectedErr) << name;
    // Updating replaces the comparison of the output alone; exit code and error text have been
    // checked by then.
    if (sys::getEnv("VELKARO_UPDATE_EXPECTED")) {
        test::writeFileBytes(name, run.out);
        return;
    }
    EXPECT_EQ(run.out, test::readFileBytes(name)) << "differs from " << name;
}

TEST(TriageFleet, SummaryInEachFormat) {
    expectOutput({"summary", "fleet"}, "summary.txt");
    expectOutput({"summary", "--machines", "fleet"}, "summary-machines.txt");
    expectOutput({"summary", "--format", "markdown", "--machines", "fleet"}, "summary.md");
    expectOutput({"summary", "--format=csv", "fleet"}, "summary.csv");
    expectOutput({"summary", "--format", "json", "fleet"}, "summary.json");
    expectOutput({"summary", "--format", "csv", "--bom", "--code", "api-tls-failed", "--code",
                  "agent-not-running", "--host", "*-*", "fleet"},
                 "summary-filtered.csv");
    expectOutput({"summary", "--format", "html", "--status", "warning", "--host", "pc-*", "fleet"},
                 "summary-filtered.html");
}

TEST(TriageFleet, Export) {
    expectOutput({"export", "fleet"}, "export.jsonl",
                 "velkarotriage: fleet/incoming/truncated.yaml: truncated report: while scanning "
                 "a quoted scalar: found unexpected end of stream at line 83, column 33\n"
                 "velkarotriage: fleet/incoming/upload.yaml: not YAML: control characters are not "
                 "allowed at line 1, column 3\n");
}

TEST(TriageFleet, Compare) {
    const std::string err =
        "velkarotriage: fleet/incoming/truncated.yaml: truncated report: while scanning a quoted "
        "scalar: found unexpected end of stream at line 83, column 33\n"
        "velkarotriage: fleet/incoming/upload.yaml: not YAML: control characters are not allowed "
        "at line 1, column 3\n";
    expectOutput({"compare", "fleet/branch", "fleet"}, "compare.txt", err);
    expectOutput({"compare", "--format", "json", "fleet/branch", "fleet"}, "compare.json", err);
}

TEST(TriageFleet, OperandsAsFilesAndFoldersGiveTheSameRollUp) {
    InTestdataFolder here;
    const TriageRun whole = runTriage({"summary", "--format", "json", "fleet"}, false);
    // The folders come in another order than a walk of "fleet" meets them, so the totals must not
    // depend on operand order.
    const TriageRun parts = runTriage({"summary", "--format", "json", "fleet/incoming", "fleet/hq",
                                       "fleet/branch/", "fleet/branch/pc-0233.yml"},
                                      false);
    ASSERT_EQ(parts.exitCode, 0);
    const JSON a = JSON::parse(whole.out), b = JSON::parse(parts.out);
    // pc-0233.yml twice: read once.
    EXPECT_EQ(b["reports"], a["reports"]);
    EXPECT_EQ(b["status"], a["status"]);
    EXPECT_EQ(b["issues"], a["issues"]);
    EXPECT_EQ(b["machines"].size(), a["machines"].size());
    EXPECT_EQ(b["superseded"].size(), a["superseded"].size());
    // "fleet/branch/" ends with the separator: no second one is added.
    EXPECT_EQ(b["superseded"][0]["file"], "fleet/branch/pc-0417-1.yaml");
}

TEST(TriageFleet, OutFileIsWrittenOrTheErrorGiven) {
    InTestdataFolder here;
    test::TempDir dir;
    const std::string page = (dir.path() / "fleet.html").string();
    // Existing content shows that the page replaces the file: had it been appended to, the doctype
    // check below would fail.
    test::writeFileBytes(page, "an older page, longer than nothing");
    const TriageRun run = runTriage({"summary", "--format", "html", "--out", page, "fleet"}, false);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    const std::string html = test::readFileBytes(page);
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>")) << html.substr(0, 100);
    EXPECT_NE(html.find("<meta name=\"velkaro-summary-reports\" content=\"9\">"),
              std::string::npos);

    // The parent folder is missing while fleet/hq is readable, so exit code 1 here comes from
    // writing, not from reading.
    const std::string nowhere = (dir.path() / "no-such-folder" / "x.jsonl").string();
    const TriageRun failed = runTriage({"export", "--out=" + nowhere, "fleet/hq"}, false);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(failed.err.starts_with("velkarotriage: the output could not be written: "))
        << failed.err;
}

TEST(TriageFleet, ExitCodeOneOnlyWhenNothingCouldBeRead) {
    InTestdataFolder here;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // One readable report is enough for 0: the missing folder alone gives 1, and together with
    // vujh.yaml it gives 0.
    const Case cases[] = {
        {{"summary", "fleet/incoming"}, 1},
        {{"export", "fleet/incoming"}, 1},
        {{"summary", "fleet/no-such-folder"}, 1},
        {{"summary", "fleet/no-such-folder", "fleet/hq/vujh.yaml"}, 0},
        {{"export", "fleet/incoming/upload.yaml", "fleet/hq/vujh.yaml"}, 0},
        {{"summary", "fleet/expected"}, 1},  // no report files there: the wrong folder
    };
    for (const Case& c : cases)
        EXPECT_EQ(runTriage(c.args, false).exitCode, c.exitCode) << testing::PrintToString(c.args);

    // The reason is looked for in the output, not the error text: the summary is printed even when
    // the exit code is 1.
    const TriageRun missing = runTriage({"summary", "fleet/no-such-folder"}, false);
    EXPECT_NE(missing.out.find("fleet/no-such-folder  no such file or folder"), std::string::npos)
        << missing.out;
}

}  // namespace
}  // namespace velkaro::triage
