// List, set and IP-address helpers shared by the readers and the summary.
// Pure functions: any byte string gives a result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

/// Splits at commas when the text holds one, else at runs of white space;
/// trims each piece and drops empty ones.
std::vector<std::string> parseList(std::string_view list);

/// First occurrence of each element, compared trimmed and lower-cased; empty
/// keys dropped; kept elements unchanged.
std::vector<std::string> dedupeStrings(const std::vector<std::string>& in);

/// Multiset equality, ignoring letter case (not white space).
bool sameStringSet(const std::vector<std::string>& a, const std::vector<std::string>& b);

/// Canonical address text, or empty text when `val` is not an address.
std::string parseIP(std::string_view val);

struct IPCategory {
    bool isLoopback = false;
    bool isUnspecified = false;
    bool isPrivate = false;
};

/// Classifies an address text; all flags false for a text that is not one.
IPCategory ipCategory(std::string_view ipStr);

/// Removes Unicode white space from both ends.
std::string trimSpace(std::string_view s);

/// Unicode simple lower-casing, one code point at a time; invalid UTF-8 bytes
/// stay as they are.
std::string toLower(std::string_view s);

/// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates,
/// nothing above U+10FFFF); the empty text is.
bool isValidUTF8(std::string_view s);

}  // namespace velkaro
