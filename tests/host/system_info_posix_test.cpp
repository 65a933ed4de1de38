#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "host/host.h"
#include "util/sys.h"

namespace velkaro {
namespace {

// localtime_r reads TZ only when tzset runs, so each switch calls it.
class ZoneScope {
  public:
    explicit ZoneScope(const char* tz) : saved_(sys::getEnv("TZ")) {
        sys::setEnv("TZ", std::string(tz));
        ::tzset();
    }
    ~ZoneScope() {
        sys::setEnv("TZ", saved_);
        ::tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

  private:
    std::optional<std::string> saved_;
};

TEST(CollectSystemInfo, LocalTimeCarriesTheOffset) {
    const struct {
        const char* tz;
        const char* suffix;
    } cases[] = {
        {"XXX-1", "+01:00"},  // POSIX TZ offsets count west: this is one hour east
        {"XXX+4:30", "-04:30"},
        {"UTC0", "Z"},
    };
    for (const auto& c : cases) {
        ZoneScope zone(c.tz);
        const SystemInfo info = collectSystemInfo();
        EXPECT_TRUE(info.LocalTime.ends_with(c.suffix)) << c.tz << ": " << info.LocalTime;
        EXPECT_TRUE(info.TimeUTC.ends_with("Z")) << info.TimeUTC;
        EXPECT_EQ(info.Timezone, "Local");
    }
}

}  // namespace
}  // namespace velkaro
