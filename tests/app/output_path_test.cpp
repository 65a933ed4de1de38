#include "app/output_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string_view>
#include <vector>

#include "test_support.h"
#include "util/sys.h"

namespace velkaro {
namespace {

using std::chrono::system_clock;

// 2026-12-14 15:35:37.900 UTC: the fraction must not round the seconds up.
system_clock::time_point fixedNow() {
    using namespace std::chrono;
    return sys_days{year{2026} / 12 / 14} + hours{15} + minutes{35} + seconds{37} +
           milliseconds{900};
}

/// A file system of named entries: anything listed exists, entries mapped to
/// otherFailure cannot be queried, everything else is missing. Records every
/// query.
struct FakeFileSystem {
    std::set<std::string> existing;
    std::set<std::string> failing;
    mutable std::vector<std::string> queried;

    OutputPathContext context(PathStyle style) const {
        OutputPathContext ctx;
        ctx.style = style;
        ctx.status = [this](const std::string& p) {
            queried.push_back(p);
            if (existing.count(p)) return PathStatus::exists;
            if (failing.count(p)) return PathStatus::otherFailure;
            return PathStatus::notFound;
        };
        ctx.now = fixedNow;
        return ctx;
    }
};

struct PathCase {
    std::string path;
    bool overwrite;
    std::set<std::string> existing;
    std::string expected;
};

TEST(ResolveOutputPath, WindowsNamingRules) {
    const std::string ts = "20261214_153537";
    const PathCase cases[] = {
        {"results.yaml", false, {}, "results.yaml"},
        {"results.yaml", false, {"results.yaml"}, "results_" + ts + ".yaml"},
        {"results.yaml", true, {"results.yaml"}, "results.yaml"},
        {"report", false, {"report"}, "report_" + ts},
        {"report.final.yaml", false, {"report.final.yaml"}, "report.final_" + ts + ".yaml"},
        {".yaml", false, {".yaml"}, "_" + ts + ".yaml"},
        {"results.", false, {"results."}, "results_" + ts + "."},
        {"my.dir\\results", false, {"my.dir\\results"}, "my.dir\\results_" + ts},
        {"reports/results.yaml",
         false,
         {"reports/results.yaml"},
         "reports\\results_" + ts + ".yaml"},
        {"a//b/./results.yaml", false, {"a//b/./results.yaml"}, "a\\b\\results_" + ts + ".yaml"},
        {"a\\..\\b\\r.yaml", false, {"a\\..\\b\\r.yaml"}, "b\\r_" + ts + ".yaml"},
        {"..\\r.yaml", false, {"..\\r.yaml"}, "..\\r_" + ts + ".yaml"},
        {".\\r.yaml", false, {".\\r.yaml"}, "r_" + ts + ".yaml"},
        // A directory gets a name beside it; with a trailing separator, inside it.
        {"C:\\temp", false, {"C:\\temp"}, "C:\\temp_" + ts},
        {"C:\\temp\\", false, {"C:\\temp\\"}, "C:\\temp\\temp_" + ts},
        {"C:/temp.d/", false, {"C:/temp.d/"}, "C:\\temp.d\\temp.d_" + ts},
        {"C:\\", false, {"C:\\"}, "C:\\_" + ts},
        // Drive-relative names stay on their drive, relative.
        {"C:r.yaml", false, {"C:r.yaml"}, "C:r_" + ts + ".yaml"},
        {"d:sub\\r.yaml", false, {"d:sub\\r.yaml"}, "d:sub\\r_" + ts + ".yaml"},
        // UNC volumes are kept whole; slashes in them become backslashes.
        {"\\\\srv\\share\\r.yaml",
         false,
         {"\\\\srv\\share\\r.yaml"},
         "\\\\srv\\share\\r_" + ts + ".yaml"},
        {"//srv/share/dir/r.yaml",
         false,
         {"//srv/share/dir/r.yaml"},
         "\\\\srv\\share\\dir\\r_" + ts + ".yaml"},
        {"\\\\srv\\share\\..\\r.yaml",
         false,
         {"\\\\srv\\share\\..\\r.yaml"},
         "\\\\srv\\share\\r_" + ts + ".yaml"},
        {"\\\\srv\\share", false, {"\\\\srv\\share"}, "\\\\srv\\share\\_" + ts},
        // Missing things and the empty value come back unchanged.
        {"C:\\nowhere\\results.yaml", false, {}, "C:\\nowhere\\results.yaml"},
        {"", false, {}, ""},
        {"", false, {""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FakeFileSystem fs;
        fs.existing = c.existing;
        EXPECT_EQ(resolveOutputPathWith(c.path, c.overwrite, fs.context(PathStyle::windows)).path,
                  c.expected);
    }
}

TEST(ResolveOutputPath, PosixNamingRules) {
    const std::string ts = "20261214_153537";
    const PathCase cases[] = {
        {"results.yaml", false, {"results.yaml"}, "results_" + ts + ".yaml"},
        {"/srv/out/", false, {"/srv/out/"}, "/srv/out/out_" + ts},
        {"/srv//a/./r.yaml", false, {"/srv//a/./r.yaml"}, "/srv/a/r_" + ts + ".yaml"},
        // A backslash is part of the name here, and so is "C:".
        {"my.dir\\results", false, {"my.dir\\results"}, "my_" + ts + ".dir\\results"},
        {"C:r.yaml", false, {"C:r.yaml"}, "C:r_" + ts + ".yaml"},
        {"/", false, {"/"}, "/_" + ts},
        {"../r", false, {"../r"}, "../r_" + ts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FakeFileSystem fs;
        fs.existing = c.existing;
        EXPECT_EQ(resolveOutputPathWith(c.path, c.overwrite, fs.context(PathStyle::posix)).path,
                  c.expected);
    }
}

TEST(ResolveOutputPath, UnreadableStatusCountsAsTaken) {
    FakeFileSystem fs;
    fs.failing = {"C:\\locked\\results.yaml"};
    EXPECT_EQ(
        resolveOutputPathWith("C:\\locked\\results.yaml", false, fs.context(PathStyle::windows))
            .path,
        "C:\\locked\\results_20261214_153537.yaml");
}

TEST(ResolveOutputPath, OverwriteAndMissingPathNeverReadTheClock) {
    FakeFileSystem fs;
    fs.existing = {"results.yaml"};
    OutputPathContext ctx = fs.context(PathStyle::windows);
    ctx.now = []() -> system_clock::time_point {
        ADD_FAILURE() << "clock read";
        return {};
    };
    EXPECT_EQ(resolveOutputPathWith("results.yaml", true, ctx).path, "results.yaml");
    EXPECT_TRUE(fs.queried.empty());
    EXPECT_EQ(resolveOutputPathWith("missing.yaml", false, ctx).path, "missing.yaml");
}

TEST(ResolveOutputPath, CollisionsAddACounterAfterTheTimeStamp) {
    const std::string stamped = "out\\r_20261214_153537";
    auto taken = [&](int upTo) {
        std::set<std::string> s = {"out/r.yaml", stamped + ".yaml"};
        for (int n = 2; n <= upTo; ++n) s.insert(stamped + "_" + std::to_string(n) + ".yaml");
        return s;
    };
    const struct {
        std::string name;
        std::set<std::string> existing;
        std::set<std::string> failing;
        std::string expected;
    } cases[] = {
        {"stamped name free", {"out/r.yaml"}, {}, stamped + ".yaml"},
        {"stamped name taken", taken(1), {}, stamped + "_2.yaml"},
        {"up to _7 taken", taken(7), {}, stamped + "_8.yaml"},
        {"gap is used",
         [&] {
             auto s = taken(5);
             s.erase(stamped + "_3.yaml");
             return s;
         }(),
         {},
         stamped + "_3.yaml"},
        {"unreadable candidate counts as free",
         taken(1),
         {stamped + "_2.yaml"},
         stamped + "_2.yaml"},
        {"up to _98 taken", taken(98), {}, stamped + "_99.yaml"},
        // Past _99 the count goes on: a report there is never written over.
        {"up to _99 taken", taken(99), {}, stamped + "_100.yaml"},
        {"up to _150 taken", taken(150), {}, stamped + "_151.yaml"},
        {"up to _1000 taken", taken(1000), {}, stamped + "_1001.yaml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFileSystem fs;
        fs.existing = c.existing;
        fs.failing = c.failing;
        EXPECT_EQ(resolveOutputPathWith("out/r.yaml", false, fs.context(PathStyle::windows)).path,
                  c.expected);
    }
}

TEST(ResolveOutputPath, CounterOnNamesWithoutExtension) {
    FakeFileSystem fs;
    fs.existing = {"report", "report_20261214_153537"};
    EXPECT_EQ(resolveOutputPathWith("report", false, fs.context(PathStyle::windows)).path,
              "report_20261214_153537_2");
    fs.existing = {"results.", "results_20261214_153537."};
    EXPECT_EQ(resolveOutputPathWith("results.", false, fs.context(PathStyle::windows)).path,
              "results_20261214_153537_2.");
}

TEST(OutputTimestamp, UtcWholeSeconds) {
    using namespace std::chrono;
    const struct {
        system_clock::time_point t;
        std::string expected;
    } cases[] = {
        {fixedNow(), "20261214_153537"},
        {sys_days{year{1970} / 1 / 1}, "19700101_000000"},
        {sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59} +
             microseconds{999999},
         "20240229_235959"},
        {sys_days{year{2099} / 12 / 31} + hours{9} + minutes{5} + seconds{3}, "20991231_090503"},
    };
    for (const auto& c : cases) EXPECT_EQ(outputTimestamp(c.t), c.expected);
}

// The platform's own status query and clock, on real files.
TEST(ResolveOutputPath, RealFileSystem) {
    test::TempDir dir;
    std::string path = (dir.path() / "results.yaml").string();
    EXPECT_EQ(resolveOutputPath(path, false).path, path);

    test::writeFileBytes(dir.path() / "results.yaml", "old");
    std::string first = resolveOutputPath(path, false).path;
    ASSERT_NE(first, path);
    ASSERT_TRUE(first.ends_with(".yaml")) << first;
    EXPECT_TRUE(sys::statPath(first).notFound) << first;
    EXPECT_EQ(resolveOutputPath(path, true).path, path);

    // The stamped name is taken too: the next run within the second gets "_2",
    // or a new stamp when the second has just passed.
    test::writeFileBytes(first, "second");
    std::string next = resolveOutputPath(path, false).path;
    EXPECT_NE(next, first);
    EXPECT_NE(next, path);
    EXPECT_TRUE(sys::statPath(next).notFound) << next;

    std::string missingDir = (dir.path() / "nowhere" / "r.yaml").string();
    EXPECT_EQ(resolveOutputPath(missingDir, false).path, missingDir);
}

/// Files by name for the write: what exists (with its content), what cannot be
/// created, and every name a create was tried at.
struct FakeFiles {
    static std::string contentText(const sys::FileContent& content) {
        std::string text;
        content([&](std::string_view piece) { text += piece; });
        return text;
    }

    std::map<std::string, std::string> files;
    std::set<std::string> denied;
    std::vector<std::string> tried;
    int clockReads = 0;

    OutputPathContext context() {
        OutputPathContext ctx;
        ctx.style = PathStyle::windows;
        ctx.status = [this](const std::string& p) {
            return files.count(p) ? PathStatus::exists : PathStatus::notFound;
        };
        ctx.now = [this] {
            ++clockReads;
            // A later second than the start's, as at the end of a run.
            return fixedNow() + std::chrono::seconds(100);
        };
        ctx.writeNew = [this](const std::string& p, const sys::FileContent& content) {
            tried.push_back(p);
            sys::NewFileResult r;
            if (denied.count(p)) {
                r.error = "open " + p + ": Access is denied.";
            } else if (files.count(p)) {
                r.exists = true;
                r.error = "open " + p + ": The file exists.";
            } else {
                files[p] = contentText(content);
            }
            return r;
        };
        ctx.writeOver = [this](const std::string& p, const sys::FileContent& content) {
            tried.push_back(p);
            files[p] = contentText(content);
            return std::string();
        };
        return ctx;
    }
};

// The name chosen at the start may be taken by the time the report is
// written (another run writing to the same share name): the next name in
// order is used, and nothing that exists is written over.
TEST(WriteReport, ANameTakenMeanwhileMovesOnToTheNext) {
    const std::string start = "out\\r_20261214_153537";
    const std::string atWrite = "out\\r_20261214_153717";  // 100 s later
    const struct {
        std::string name;
        std::set<std::string> existingAtStart;
        std::set<std::string> createdMeanwhile;
        std::string written;
        int clockReads;  // at the write
    } cases[] = {
        {"nothing there", {}, {}, "out/r.yaml", 0},
        {"name taken meanwhile", {}, {"out/r.yaml"}, atWrite + ".yaml", 1},
        {"name and its stamped name taken meanwhile",
         {},
         {"out/r.yaml", atWrite + ".yaml"},
         atWrite + "_2.yaml",
         1},
        {"stamped name taken meanwhile", {"out/r.yaml"}, {start + ".yaml"}, start + "_2.yaml", 0},
        {"counted name taken meanwhile",
         {"out/r.yaml", start + ".yaml", start + "_2.yaml"},
         {start + "_3.yaml", start + "_4.yaml"},
         start + "_5.yaml",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFiles fs;
        for (const auto& f : c.existingAtStart) fs.files[f] = "earlier " + f;
        OutputPathContext ctx = fs.context();
        ctx.now = fixedNow;
        OutputPath chosen = resolveOutputPathWith("out/r.yaml", false, ctx);
        for (const auto& f : c.createdMeanwhile) fs.files[f] = "meanwhile " + f;
        const auto before = fs.files;

        WrittenReport w = writeReportWith(chosen, "report", fs.context());
        EXPECT_EQ(w.error, "");
        EXPECT_EQ(w.path, c.written);
        EXPECT_EQ(fs.files[c.written], "report");
        for (const auto& [name, content] : before) EXPECT_EQ(fs.files[name], content) << name;
        EXPECT_EQ(fs.clockReads, c.clockReads);
    }
}

TEST(WriteReport, OtherFailuresEndTheWrite) {
    FakeFiles fs;
    fs.denied = {"out\\r_20261214_153537.yaml"};
    fs.files["out/r.yaml"] = "earlier";
    OutputPathContext ctx = fs.context();
    ctx.now = fixedNow;
    OutputPath chosen = resolveOutputPathWith("out/r.yaml", false, ctx);
    WrittenReport w = writeReportWith(chosen, "report", fs.context());
    EXPECT_EQ(w.path, "out\\r_20261214_153537.yaml");
    EXPECT_EQ(w.error, "open out\\r_20261214_153537.yaml: Access is denied.");
    EXPECT_EQ(fs.tried, std::vector<std::string>{w.path});
}

TEST(WriteReport, OverwriteWritesOverTheName) {
    FakeFiles fs;
    fs.files["out/r.yaml"] = "earlier";
    OutputPath chosen = resolveOutputPathWith("out/r.yaml", true, fs.context());
    WrittenReport w = writeReportWith(chosen, "report", fs.context());
    EXPECT_EQ(w.error, "");
    EXPECT_EQ(w.path, "out/r.yaml");
    EXPECT_EQ(fs.files["out/r.yaml"], "report");
}

// On the real file system: a file created at the chosen name just before the
// write stays byte for byte, and the report gets a stamped name beside it.
TEST(WriteReport, RealFileCreatedMeanwhileStaysAsItWas) {
    test::TempDir dir;
    const std::string path = (dir.path() / "results.yaml").string();
    const OutputPath chosen = resolveOutputPath(path, false);
    ASSERT_EQ(chosen.path, path);
    const std::string other = "another run's report\r\n\xFF";
    test::writeFileBytes(path, other);

    WrittenReport w = writeReport(chosen, "this run's report\n");
    EXPECT_EQ(w.error, "");
    EXPECT_EQ(test::readFileBytes(path), other);
    EXPECT_NE(w.path, path);
    EXPECT_EQ(std::filesystem::path(w.path).parent_path(), dir.path());
    EXPECT_TRUE(std::regex_match(std::filesystem::path(w.path).filename().string(),
                                 std::regex(R"(results_\d{8}_\d{6}\.yaml)")))
        << w.path;
    EXPECT_EQ(test::readFileBytes(w.path), "this run's report\n");

    // The stamped name chosen at the start, taken meanwhile: the counter goes on.
    const OutputPath stamped = resolveOutputPath(path, false);
    ASSERT_NE(stamped.path, path);
    test::writeFileBytes(stamped.path, "third");
    WrittenReport again = writeReport(stamped, "fourth");
    EXPECT_EQ(again.error, "");
    EXPECT_NE(again.path, stamped.path);
    EXPECT_EQ(test::readFileBytes(stamped.path), "third");
    EXPECT_EQ(test::readFileBytes(again.path), "fourth");

    // Only -overwrite writes over a report.
    WrittenReport over = writeReport(resolveOutputPath(path, true), "replaced");
    EXPECT_EQ(over.error, "");
    EXPECT_EQ(over.path, path);
    EXPECT_EQ(test::readFileBytes(path), "replaced");
}

}  // namespace
}  // namespace velkaro
