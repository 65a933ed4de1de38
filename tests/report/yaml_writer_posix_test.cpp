/*
 * Checks what writeYAML does to the file system on POSIX: the mode of a file it creates, and that
 * a read-only file gives an error naming it and keeps its bytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "report/yaml_writer.h"
#include "test_support.h"

namespace velkaro {
namespace {

// Owner read-write, others read; with a umask of 0 nothing is masked off.
TEST(YAMLWriterPosix, FileModeIs0644) {
    test::TempDir dir;
    auto path = (dir.path() / "results.yaml").string();
    mode_t old = umask(0);
    auto err = writeYAML(path, Diagnostics{});
    // Restored before the first assertion, since a failing ASSERT returns and would leave the mask
    // at 0 for later tests.
    umask(old);
    ASSERT_EQ(err, std::nullopt);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(YAMLWriterPosix, UnwritableFileIsAnError) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
    test::TempDir dir;
    auto path = (dir.path() / "results.yaml").string();
    test::writeFileBytes(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    auto err = writeYAML(path, Diagnostics{});
    ASSERT_TRUE(err.has_value());
    EXPECT_NE(err->find("results.yaml"), std::string::npos) << *err;
    EXPECT_EQ(test::readFileBytes(path), "old");
}

}  // namespace
}  // namespace velkaro
