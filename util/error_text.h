// A text field that holds why something failed instead of what was found
// reads "error: " and the reason. The run and velkarotriage tell such a value
// from a found one by that marker, so it is written and recognised here only.
// (The summary's proxy rule is looser on purpose: any "error:" in any letter
// case after white space, as a proxy tool's own failure may read.)
#pragma once

#include <string>
#include <string_view>

namespace velkaro {

inline constexpr std::string_view kErrorMarker = "error: ";

/// "error: " followed by `reason`, unchanged.
inline std::string errorText(std::string_view reason) {
    std::string text;
    text.reserve(kErrorMarker.size() + reason.size());
    text.append(kErrorMarker).append(reason);
    return text;
}

/// True when `text` is a failure written by errorText: it begins with the
/// marker exactly, in its letter case, with nothing before it.
inline bool isErrorText(std::string_view text) { return text.starts_with(kErrorMarker); }

}  // namespace velkaro
