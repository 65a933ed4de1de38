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
    EXPECT_EQ(found.files,
              (std::vector<std::string>{r + "/a.yaml", r + "/broken.yaml", r + "/link.yaml"}));
    // The broken link is read, and refused with its reason, like any file.
    const ReadReports read = readReports(found.files);
    EXPECT_EQ(read.unreadable.size(), 3u);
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
