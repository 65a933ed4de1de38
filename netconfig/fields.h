// White-space splitting for the readers, with the same notion of white space
// as trimSpace (util/text.h): Unicode white space, invalid UTF-8 bytes never.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace velkaro {

/// Byte length of the white-space character at `s[i]`, or 0 when there is
/// none there.
std::size_t spaceLengthAt(std::string_view s, std::size_t i);

/// True when `s` begins with a white-space character.
bool startsWithSpace(std::string_view s);

/// The runs of non-white-space characters of `s`, in order.
std::vector<std::string_view> splitFields(std::string_view s);

}  // namespace velkaro
