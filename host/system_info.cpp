#include "host/system_info.h"

#include <cstdio>

#include "host/host.h"
#include "host/platform.h"
#include "util/sys.h"

namespace velkaro {

std::string formatRFC3339(const std::tm& tm, int64_t offsetSeconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = buf;
    // Offsets are shown to the minute; historic zones with second offsets lose them.
    const int64_t minutes = offsetSeconds / 60;
    if (minutes == 0) return out + "Z";
    const int64_t absMinutes = minutes < 0 ? -minutes : minutes;
    std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", minutes < 0 ? '-' : '+',
                  static_cast<long long>(absMinutes / 60), static_cast<long long>(absMinutes % 60));
    return out + buf;
}

std::string formatRFC3339UTC(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto secs = floor<seconds>(t);
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss hms{secs - day};
    std::tm tm{};
    tm.tm_year = static_cast<int>(ymd.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    tm.tm_hour = static_cast<int>(hms.hours().count());
    tm.tm_min = static_cast<int>(hms.minutes().count());
    tm.tm_sec = static_cast<int>(hms.seconds().count());
    return formatRFC3339(tm, 0);
}

std::string currentUserName() {
    auto user = sys::getEnv("USERNAME");
    if (!user || user->empty()) user = sys::getEnv("USER");
    return user.value_or(std::string());
}

SystemInfo collectSystemInfo() {
    SystemInfo info;
    info.Hostname = sys::hostName();
    info.Username = currentUserName();

    // Two readings, as the record defines them: local from the first, UTC from
    // the second; they can straddle a second boundary.
    const std::time_t first = std::time(nullptr);
    const sys::LocalTime local = sys::localTime(first);
    const auto second = std::chrono::system_clock::now();
    info.TimeUTC = formatRFC3339UTC(second);
    info.LocalTime = formatRFC3339(local.tm, local.offsetSeconds);
    info.Timezone = local.zoneKnown ? "Local" : "UTC";

    info.OS = buildOS();
    info.Arch = buildArch();
    return info;
}

}  // namespace velkaro
