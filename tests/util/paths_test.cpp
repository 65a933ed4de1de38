/*
 * Runs literal paths through the join, clean and part functions and compares the resulting text
 * with a table of expected results. The path style is an argument of the calls, not taken from the
 * host, so the Windows and POSIX tables both run on either platform. The rows are plain text and
 * share no state: the tests create none of the files they name, and the order of rows does not
 * matter.
 */
#include "util/paths.h"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

struct JoinCase {
    const char* dir;
    const char* name;
    const char* want;
};

// Cleaning works on the text alone. In "C:\Velkaro\.\Quellbox\..\Other" the "." drops out and ".."
// removes "Quellbox", which leaves "C:\Velkaro\Other". A ".." cannot climb above a drive root or a
// share: "\\fileserver\apps\..\.." is still the share. An empty part adds no separator, and two
// empty parts give "", where cleanPath turns "" into ".".
TEST(JoinPath, WindowsCleansLexically) {
    const JoinCase cases[] = {
        {"C:\\Program Files\\Velkaro\\Quellbox", "settings.json",
         "C:\\Program Files\\Velkaro\\Quellbox\\settings.json"},
        // A trailing separator on the directory does not double.
        {"C:\\Program Files\\Velkaro\\Quellbox\\", "settings.json",
         "C:\\Program Files\\Velkaro\\Quellbox\\settings.json"},
        {"C:\\Program Files\\Velkaro\\Quellbox\\\\\\", "quellbox.exe",
         "C:\\Program Files\\Velkaro\\Quellbox\\quellbox.exe"},
        {"C:/Program Files/Velkaro/Quellbox/", "policy.json",
         "C:\\Program Files\\Velkaro\\Quellbox\\policy.json"},
        {"C:\\Velkaro\\.\\Quellbox\\..\\Other", "service.log", "C:\\Velkaro\\Other\\service.log"},
        {"C:\\..\\..\\Quellbox", "a", "C:\\Quellbox\\a"},
        {"C:\\", "quellbox.exe", "C:\\quellbox.exe"},
        // A bare drive means that drive's current folder.
        {"C:", "quellbox.exe", "C:quellbox.exe"},
        {"D:Quellbox", "a", "D:Quellbox\\a"},
        {"\\\\fileserver\\apps\\Quellbox\\", "policy.json",
         "\\\\fileserver\\apps\\Quellbox\\policy.json"},
        {"//fileserver/apps", "a", "\\\\fileserver\\apps\\a"},
        {"\\\\fileserver\\apps\\..\\..", "a", "\\\\fileserver\\apps\\a"},
        {"Quellbox", "a", "Quellbox\\a"},
        {"..\\Quellbox", "a", "..\\Quellbox\\a"},
        {".", "a", "a"},
        {"\\", "a", "\\a"},
        {"", "settings.json", "settings.json"},
        {"C:\\Quellbox", "", "C:\\Quellbox"},
        {"", "", ""},
    };
    // A failed EXPECT does not end the loop, so the message carries both inputs to tell which row
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(joinPath(c.dir, c.name, PathStyle::windows), c.want) << c.dir << " + " << c.name;
}

TEST(JoinPath, PosixCleansLexically) {
    const JoinCase cases[] = {
        {"/opt/quellbox", "settings.json", "/opt/quellbox/settings.json"},
        {"/opt/quellbox/", "settings.json", "/opt/quellbox/settings.json"},
        {"/opt//quellbox///", "a", "/opt/quellbox/a"},
        {"/opt/./quellbox/../other", "a", "/opt/other/a"},
        {"/../..", "a", "/a"},
        {"../x", "a", "../x/a"},
        {"/", "a", "/a"},
        {".", "a", "a"},
        // A backslash is an ordinary character here.
        {"C:\\Quellbox", "a", "C:\\Quellbox/a"},
        {"", "a", "a"},
        {"/opt/", "", "/opt"},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinPath(c.dir, c.name, PathStyle::posix), c.want) << c.dir << " + " << c.name;
}

// When ".." cancels all elements, the volume decides what is left. "C:foo\.." becomes "C:.", still
// relative to the drive's current folder, while "\\server\share\x\.." keeps the separator after
// the share because the path was rooted.
TEST(CleanPath, WindowsEmptyRemaindersKeepTheVolume) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:", "C:."},
        {"C:foo\\..", "C:."},
        {"\\\\server\\share", "\\\\server\\share"},
        {"\\\\server\\share\\x\\..", "\\\\server\\share\\"},
        {"", "."},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in, PathStyle::windows), want) << in;
}

TEST(CleanPath, WindowsRules) {
    // In "C:a\..\.." the first ".." cancels "a" and the second stays, since a drive without a
    // separator has no root to stop at; "C:\.." does stop there. "\\srv\" names no share, so it is
    // no volume and its leading separators shrink to one.
    const struct {
        std::string in, out;
    } cases[] = {
        {"", "."},
        {".", "."},
        {"a/b", "a\\b"},
        {"a\\\\b\\", "a\\b"},
        {"a\\.\\b\\..\\c", "a\\c"},
        {"..\\..\\a", "..\\..\\a"},
        {"a\\..\\..", ".."},
        {"\\..\\a", "\\a"},
        {"/", "\\"},
        {"C:", "C:."},
        {"C:\\..", "C:\\"},
        {"C:a\\..\\..", "C:.."},
        {"c:/x//y", "c:\\x\\y"},
        {"\\\\srv\\share", "\\\\srv\\share"},
        {"\\\\srv\\share\\", "\\\\srv\\share\\"},
        {"//srv/share/../x", "\\\\srv\\share\\x"},
        {"\\\\srv\\", "\\srv"},
        // A relative "x:" element must not turn into a drive.
        {".\\c:x", ".\\c:x"},
        {"a\\..\\c:x", ".\\c:x"},
    };
    for (const auto& c : cases) {
        // The assertion prints the result but not the input, so the trace adds it.
        SCOPED_TRACE(c.in);
        EXPECT_EQ(cleanPath(c.in, PathStyle::windows), c.out);
    }
}

// "a\b" is one element here, so the ".." after it removes it whole. "./c:x" loses its "./" because
// this style has no drives to confuse it with.
TEST(CleanPath, PosixRules) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", "."},          {"//a//b/", "/a/b"}, {"/../a", "/a"}, {"a/../../b", "../b"},
        {"a\\b/../c", "c"}, {"./c:x", "c:x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(cleanPath(c.in, PathStyle::posix), c.out);
    }
}

// A relative result whose first element looks like a drive must keep the
// "." before it, or the joined path would name a file on another drive.
TEST(JoinPath, WindowsDriveLikeElementStaysRelative) {
    // "sub\.." cancels out and would leave "d:settings.json" in front, hence the ".\"; after "sub"
    // the same kind of element needs no guard.
    const JoinCase cases[] = {
        {".", "c:x", ".\\c:x"},
        {"sub\\..", "d:settings.json", ".\\d:settings.json"},
        {"sub", "c:x", "sub\\c:x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinPath(c.dir, c.name, PathStyle::windows), c.want) << c.dir << " + " << c.name;
}

// The last element ignores a trailing separator but the directory does not: "C:\out\" gives "out"
// and "C:\out", so joining the two need not restore the path. A bare root gives the separator as
// its last element, and an empty path gives ".".
TEST(PathParts, LastElementDirectoryAndExtension) {
    const struct {
        const char* path;
        PathStyle style;
        const char* last;
        const char* dir;
        // Counted from the last dot of the final element only: "r.final.yaml" gives ".yaml", and
        // the dot in the folder "d.x" gives nothing for "r".
        const char* ext;
    } cases[] = {
        {"C:\\out\\r.final.yaml", PathStyle::windows, "r.final.yaml", "C:\\out", ".yaml"},
        {"C:\\out\\", PathStyle::windows, "out", "C:\\out", ""},
        {"C:\\", PathStyle::windows, "\\", "C:\\", ""},
        {"C:r.yaml", PathStyle::windows, "r.yaml", "C:.", ".yaml"},
        {"\\\\srv\\share", PathStyle::windows, "\\", "\\\\srv\\share", ""},
        {"//srv/share/d.x/r", PathStyle::windows, "r", "\\\\srv\\share\\d.x", ""},
        {"my.dir\\results", PathStyle::posix, "my.dir\\results", ".", ".dir\\results"},
        {"/", PathStyle::posix, "/", "/", ""},
        {"", PathStyle::posix, ".", ".", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(lastPathElement(c.path, c.style), c.last);
        // The directory comes back cleaned, so "//srv/share/d.x/r" yields backslashes and
        // "C:r.yaml" yields "C:.".
        EXPECT_EQ(pathDirectory(c.path, c.style), c.dir);
        EXPECT_EQ(pathExtension(c.path, c.style), c.ext);
    }
}

}  // namespace
}  // namespace velkaro
