// The text toolkit of the readers and the summary: white space, fields,
// letter case, lists, sets and IP addresses. Pure functions: any byte string
// gives a result.
//
// Two kinds of white space, never mixed under one name:
//  - "white space" (trimSpace, splitAtWhiteSpace, ...) is the Unicode
//    White_Space property, decoded from UTF-8; bytes that are not UTF-8 are
//    never white space. The readers trim values with it.
//  - "blanks" (isBlank, splitAtBlanks, ...) are the ASCII space, tab, line
//    feed, vertical tab, form feed and carriage return only: the padding
//    between the columns of the tools' tables.
#pragma once

#include <cstddef>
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

/// The items with `sep` between each two.
std::string joinStrings(const std::vector<std::string>& items, std::string_view sep);

/// The value of a hexadecimal digit (either letter case), or -1 for any
/// other character.
int hexValue(char c);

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

// ---------------------------------------------------------------------------
// Unicode white space

/// Removes Unicode white space from both ends.
std::string trimSpace(std::string_view s);

/// Byte length of the white-space character at `s[i]`, or 0 when there is
/// none there (also when `i` is past the end).
std::size_t whiteSpaceLength(std::string_view s, std::size_t i);

/// True for the Unicode Default_Ignorable_Code_Point property: characters
/// that show nothing (U+200B, U+034F, the tag characters U+E0000..E0FFF, the
/// Hangul fillers...).
bool isDefaultIgnorable(char32_t cp);

/// True when `s` begins with a white-space character.
bool startsWithWhiteSpace(std::string_view s);

/// The runs of `s` between white space, in order.
std::vector<std::string_view> splitAtWhiteSpace(std::string_view s);

// ---------------------------------------------------------------------------
// ASCII blanks: the column padding of the tools' tables

inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// True when `s` begins with a blank.
inline bool startsWithBlank(std::string_view s) { return !s.empty() && isBlank(s.front()); }

/// The runs of `line` between blanks, in order, into `fields` (cleared
/// first; reused between the rows of a big table, so that no row allocates).
void splitAtBlanks(std::string_view line, std::vector<std::string_view>& fields);
std::vector<std::string_view> splitAtBlanks(std::string_view line);

/// `s` without blanks at either end.
inline std::string_view trimBlanks(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size() && isBlank(s[b])) ++b;
    std::size_t e = s.size();
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// ---------------------------------------------------------------------------
// Letter case

/// Unicode simple lower-casing, one code point at a time; invalid UTF-8 bytes
/// stay as they are.
std::string toLower(std::string_view s);

inline char toLowerASCII(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `s` with the ASCII letters A-Z lower-cased; every other byte unchanged.
std::string toLowerASCII(std::string_view s);

/// Equal when the ASCII letters are compared without case; every other byte
/// must match exactly.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);

/// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates,
/// nothing above U+10FFFF); the empty text is.
bool isValidUTF8(std::string_view s);

}  // namespace velkaro
