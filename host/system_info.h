// Host identity: name, build platform, user, the clock and its zone.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace velkaro {

/// RFC 3339 in whole seconds: "2024-03-01T09:05:07" then "Z" for a zero
/// offset, else "+hh:mm" / "-hh:mm". `offsetSeconds` is east of UTC.
std::string formatRFC3339(const std::tm& tm, int64_t offsetSeconds);

/// `t` in UTC as RFC 3339 (always ending in "Z").
std::string formatRFC3339UTC(std::chrono::system_clock::time_point t);

/// USERNAME, or USER when USERNAME is unset or empty; taken unchanged.
std::string currentUserName();

}  // namespace velkaro
