#include "host/system_info.h"

#include <gtest/gtest.h>

#include <regex>

#include "host/host.h"
#include "host/platform.h"
#include "scoped_env.h"

namespace velkaro {
namespace {

using test::ScopedEnv;

std::tm makeTm(int year, int mon, int day, int h, int m, int s) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    return tm;
}

TEST(FormatRFC3339, ZoneOffsets) {
    const struct {
        int64_t offset;
        const char* want;
    } cases[] = {
        {0, "2024-03-01T09:05:07Z"},
        {3600, "2024-03-01T09:05:07+01:00"},
        {-5 * 3600, "2024-03-01T09:05:07-05:00"},
        {5 * 3600 + 30 * 60, "2024-03-01T09:05:07+05:30"},
        {5 * 3600 + 45 * 60, "2024-03-01T09:05:07+05:45"},
        {-(3 * 3600 + 30 * 60), "2024-03-01T09:05:07-03:30"},
        {14 * 3600, "2024-03-01T09:05:07+14:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatRFC3339(makeTm(2024, 3, 1, 9, 5, 7), c.offset), c.want) << c.offset;
}

TEST(FormatRFC3339UTC, WholeSecondsEndingInZ) {
    using namespace std::chrono;
    const struct {
        system_clock::time_point t;
        const char* want;
    } cases[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
        // Fractions are dropped, not rounded.
        {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59Z"},
        {sys_days{2038y / January / 19} + 3h + 14min + 8s, "2038-01-19T03:14:08Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatRFC3339UTC(c.t), c.want);
}

TEST(CurrentUserName, UsernameThenUser) {
    const struct {
        std::optional<std::string> username, user;
        std::string want;
    } cases[] = {
        {"alice", "bob", "alice"},
        {std::nullopt, "bob", "bob"},
        {"", "bob", "bob"},
        {std::nullopt, std::nullopt, ""},
        // Taken unchanged, spaces included.
        {" alice ", "bob", " alice "},
    };
    for (const auto& c : cases) {
        ScopedEnv a("USERNAME", c.username);
        ScopedEnv b("USER", c.user);
        EXPECT_EQ(currentUserName(), c.want);
    }
}

TEST(CollectSystemInfo, FillsEveryField) {
    ScopedEnv a("USERNAME", std::nullopt);
    ScopedEnv b("USER", "svc-diag");
    const SystemInfo info = collectSystemInfo();
    EXPECT_EQ(info.Hostname, sys::hostName());
    EXPECT_EQ(info.OS, buildOS());
    EXPECT_EQ(info.Arch, buildArch());
    EXPECT_EQ(info.Username, "svc-diag");
    const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    const std::regex local(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
    EXPECT_TRUE(std::regex_match(info.TimeUTC, utc)) << info.TimeUTC;
    EXPECT_TRUE(std::regex_match(info.LocalTime, local)) << info.LocalTime;
    EXPECT_EQ(info.Timezone, "Local");
}

TEST(BuildPlatform, NamesTheBuild) {
#ifdef _WIN32
    EXPECT_EQ(buildOS(), "windows");
    EXPECT_EQ(hostsFilePath(), "C:\\Windows\\System32\\drivers\\etc\\hosts");
#elif defined(__linux__)
    EXPECT_EQ(buildOS(), "linux");
    EXPECT_EQ(hostsFilePath(), "/etc/hosts");
#endif
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_EQ(buildArch(), "amd64");
#endif
}

}  // namespace
}  // namespace velkaro
