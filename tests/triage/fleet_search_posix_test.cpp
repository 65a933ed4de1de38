// Searching folders with links: a link loop ends, a link to a report file
// counts, a folder that cannot be listed is named with its reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "test_support.h"
#include "triage/fleet.h"

namespace velkaro::triage {
namespace {

namespace fs = std::filesystem;

TEST(FleetSearchPosix, LinksToFoldersAreNotFollowed) {
    test::TempDir dir;
    const fs::path root = dir.path();
    test::writeFileBytes(root / "r/a.yaml", "x");
    fs::create_directory_symlink("..", root / "r/up");           // a loop
    fs::create_directory_symlink(root / "r", root / "r/again");  // another
    fs::create_symlink(root / "r/a.yaml", root / "r/link.yaml");
    fs::create_symlink(root / "r/gone.yaml", root / "r/broken.yaml");
    const FoundReports found = findReports({(root / "r").string()});
    const std::string r = (root / "r").string();
    // link.yaml is a.yaml again: read once.
    EXPECT_EQ(found.files, (std::vector<std::string>{r + "/a.yaml", r + "/broken.yaml"}));
    // The broken link is read, and refused with its reason, like any file.
    const ReadReports read = readReports(found.files);
    EXPECT_EQ(read.unreadable.size(), 2u);
}

// The same file reached through overlapping operands, "..", a link to it
// or a second folder operand is read once, the first time it is reached.
TEST(FleetSearchPosix, TheSameFileIsFoundOnce) {
    test::TempDir dir;
    const fs::path root = dir.path();
    test::writeFileBytes(root / "share/a/x.yaml", "x");
    test::writeFileBytes(root / "share/b.yaml", "x");
    fs::create_symlink(root / "share/a/x.yaml", root / "share/x-link.yaml");
    const std::string share = (root / "share").string();
    struct Case {
        const char* name;
        std::vector<std::string> operands;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"folder and a subfolder", {share, share + "/a"}, {share + "/a/x.yaml", share + "/b.yaml"}},
        {"a file and its folder",
         {share + "/b.yaml", share},
         {share + "/b.yaml", share + "/a/x.yaml"}},
        {"through ..", {share + "/a/../b.yaml", share + "/b.yaml"}, {share + "/a/../b.yaml"}},
        {"a link to a file", {share + "/x-link.yaml", share + "/a"}, {share + "/x-link.yaml"}},
        {"the same operand twice", {share + "/a", share + "/a"}, {share + "/a/x.yaml"}},
    };
    for (const Case& c : cases) EXPECT_EQ(findReports(c.operands).files, c.files) << c.name;
}

TEST(FleetSearchPosix, AFolderThatCannotBeListedIsNamed) {
    if (geteuid() == 0) GTEST_SKIP() << "root lists every folder";
    test::TempDir dir;
    test::writeFileBytes(dir.path() / "locked/a.yaml", "x");
    chmod((dir.path() / "locked").c_str(), 0);
    const FoundReports found = findReports({dir.path().string()});
    chmod((dir.path() / "locked").c_str(), 0755);
    ASSERT_EQ(found.unreadable.size(), 1u);
    EXPECT_EQ(found.unreadable[0].file, dir.path().string() + "/locked");
    EXPECT_TRUE(found.unreadable[0].error.starts_with("the folder cannot be listed: "));
}

}  // namespace
}  // namespace velkaro::triage
