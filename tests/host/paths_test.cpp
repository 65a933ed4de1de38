#include "host/paths.h"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

struct JoinCase {
    const char* dir;
    const char* name;
    const char* want;
};

TEST(JoinWindowsPath, CleansLexically) {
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
    for (const auto& c : cases)
        EXPECT_EQ(joinWindowsPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
}

TEST(JoinPosixPath, CleansLexically) {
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
        EXPECT_EQ(joinPosixPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
}

TEST(CleanWindowsPath, EmptyRemaindersKeepTheVolume) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:", "C:."},
        {"C:foo\\..", "C:."},
        {"\\\\server\\share", "\\\\server\\share"},
        {"\\\\server\\share\\x\\..", "\\\\server\\share\\"},
        {"", "."},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(cleanWindowsPath(in), want) << in;
}

}  // namespace
}  // namespace velkaro
