/*
 * Turns raw byte strings into trimmed, split, lower-cased or compared text and reads IP addresses.
 * The Unicode functions step through their input with decodeUTF8 and look code points up in sorted
 * range tables; a length of 0 from the decoder means one bad byte, which is stepped over, kept, or
 * reported as invalid. Addresses of both families go through one 16-byte form: parseAddress fills
 * it, and formatAddress and ipCategory read it, telling IPv4 apart by its mapped prefix. No state
 * is kept between calls, and the functions returning string views point into the caller's text,
 * which must outlive them.
 */
#include "util/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "util/unicode_tables.h"
#include "util/utf8.h"

namespace velkaro {

namespace {

// ---------------------------------------------------------------------------
// Unicode

bool inRanges(const unicode::CodePointRange* begin, std::size_t count, char32_t cp) {
    // The ranges must be sorted by `first` and must not overlap. The search finds the first range
    // starting past `cp`, so only the one before it can hold `cp`.
    const auto* end = begin + count;
    const auto* it = std::upper_bound(
        begin, end, cp, [](char32_t c, const unicode::CodePointRange& r) { return c < r.first; });
    // When the search stops at `begin`, `cp` lies before every range and there is no previous
    // entry to look at.
    return it != begin && cp <= (it - 1)->last;
}

bool isWhiteSpaceCodePoint(char32_t cp) {
    // ASCII is answered without the table: the space and 0x09 to 0x0D, the same six characters as
    // isBlank.
    if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
    return inRanges(unicode::kWhiteSpace, unicode::kWhiteSpaceCount, cp);
}

// Each table entry covers a run of code points that share one distance to their lower-case form; a
// code point outside every run is returned unchanged.
char32_t lowerCodePoint(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    const auto* begin = unicode::kLowerCase;
    const auto* end = begin + unicode::kLowerCaseCount;
    const auto* it = std::upper_bound(
        begin, end, cp, [](char32_t c, const unicode::LowerCaseRun& r) { return c < r.first; });
    if (it == begin) return cp;
    const auto& run = *(it - 1);
    // Only every `stride`-th code point of a run is mapped. In a run starting at 0x100 with stride
    // 2 and delta 1, 0x102 becomes 0x103, while 0x101 is at an odd offset and stays as it is.
    if (cp > run.last || (cp - run.first) % run.stride != 0) return cp;
    // The sum is made in a signed 64-bit type so that a negative delta can lower the unsigned code
    // point.
    return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run.delta);
}

// ---------------------------------------------------------------------------
// IP addresses

using Address = std::array<std::uint8_t, 16>;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Four dotted decimal parts, 0 to 255, no leading zeros, nothing else.
std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view s) {
    std::array<std::uint8_t, 4> out{};
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= s.size() || s[i] != '.') return std::nullopt;
            ++i;
        }
        const std::size_t start = i;
        unsigned value = 0;
        while (i < s.size() && isDigit(s[i])) {
            value = value * 10 + static_cast<unsigned>(s[i] - '0');
            // Checked after each digit, so a long run of digits cannot overflow `value`: "256"
            // fails at its third digit, when 25 * 10 + 6 is reached.
            if (value > 255) return std::nullopt;
            ++i;
        }
        const std::size_t digits = i - start;
        if (digits == 0) return std::nullopt;
        // A lone "0" passes, but "00" and "01" do not, even though their values are in range.
        if (digits > 1 && s[start] == '0') return std::nullopt;
        out[part] = static_cast<std::uint8_t>(value);
    }
    if (i != s.size()) return std::nullopt;
    return out;
}

// Stores an IPv4 address as ::ffff:a.b.c.d: ten zero bytes, two 0xFF bytes, then the four parts.
// isIPv4Mapped tests for exactly this prefix, so the two must change together.
Address mapped(const std::array<std::uint8_t, 4>& v4) {
    Address a{};
    a[10] = 0xFF;
    a[11] = 0xFF;
    std::copy(v4.begin(), v4.end(), a.begin() + 12);
    return a;
}

/// Colon-hexadecimal text with at most one "::" and an optional dotted tail in
/// the last 32 bits. Zones ("%...") are not accepted.
std::optional<Address> parseIPv6(std::string_view s) {
    // Groups are written from the left as they are read, as if "::" took no room; the part after
    // it is moved into place at the end.
    Address a{};
    int groups = 0;     // 16-bit groups filled so far
    int ellipsis = -1;  // group index where "::" stands
    std::size_t i = 0;

    if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
        ellipsis = 0;
        i = 2;
        if (i == s.size()) return a;
    }
    while (i < s.size()) {
        // Text is left although all 128 bits are filled, as with a ninth group; going on would
        // write past the array.
        if (groups == 8) return std::nullopt;
        // A hex group, or a dotted IPv4 tail when a dot comes before the next colon.
        std::size_t end = i;
        while (end < s.size() && s[end] != ':') ++end;
        const std::string_view piece = s.substr(i, end - i);
        if (piece.find('.') != std::string_view::npos) {
            // Only the last piece may be dotted, and it needs two groups of room.
            if (end != s.size() || groups > 6) return std::nullopt;
            const auto v4 = parseIPv4(piece);
            if (!v4) return std::nullopt;
            std::copy(v4->begin(), v4->end(), a.begin() + 2 * groups);
            groups += 2;
            i = end;
            break;
        }
        // An empty piece comes from a leading single colon or a third colon in a row. The limit of
        // four digits keeps `value` within 16 bits.
        if (piece.empty() || piece.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (char c : piece) {
            const int h = hexValue(c);
            if (h < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(h);
        }
        a[2 * groups] = static_cast<std::uint8_t>(value >> 8);
        a[2 * groups + 1] = static_cast<std::uint8_t>(value & 0xFF);
        ++groups;
        i = end;
        if (i == s.size()) break;
        // At a colon: a single one separates groups, a double one is the ellipsis.
        ++i;
        if (i < s.size() && s[i] == ':') {
            if (ellipsis >= 0) return std::nullopt;
            ellipsis = groups;
            ++i;
            if (i == s.size()) break;
        } else if (i == s.size()) {
            return std::nullopt;  // trailing single colon
        }
    }

    if (ellipsis < 0) {
        // Without "::" nothing fills the missing groups, so all eight must have been written out.
        if (groups != 8) return std::nullopt;
        return a;
    }
    // "::" must stand for at least one zero group.
    if (groups >= 8) return std::nullopt;
    // For "fe80::1", two groups were read with the ellipsis at index 1, so the gap is 6: group 1
    // moves to index 7 and groups 1 to 6 become zero.
    const int gap = 8 - groups;
    // Move the groups after the ellipsis to the end and zero the gap.
    for (int g = groups - 1; g >= ellipsis; --g) {
        a[2 * (g + gap)] = a[2 * g];
        a[2 * (g + gap) + 1] = a[2 * g + 1];
    }
    // The gap must be cleared explicitly, since its slots may still hold the old copies of the
    // moved groups.
    for (int g = ellipsis; g < ellipsis + gap; ++g) {
        a[2 * g] = 0;
        a[2 * g + 1] = 0;
    }
    return a;
}

std::optional<Address> parseAddress(std::string_view s) {
    if (s.empty()) return std::nullopt;
    if (s.find(':') == std::string_view::npos) {
        const auto v4 = parseIPv4(s);
        if (!v4) return std::nullopt;
        return mapped(*v4);
    }
    return parseIPv6(s);
}

bool isIPv4Mapped(const Address& a) {
    for (int k = 0; k < 10; ++k) {
        if (a[k] != 0) return false;
    }
    return a[10] == 0xFF && a[11] == 0xFF;
}

std::string formatAddress(const Address& a) {
    std::string out;
    if (isIPv4Mapped(a)) {
        for (int k = 12; k < 16; ++k) {
            if (k > 12) out.push_back('.');
            out += std::to_string(a[k]);
        }
        return out;
    }
    std::array<unsigned, 8> g{};
    for (int k = 0; k < 8; ++k) g[k] = (static_cast<unsigned>(a[2 * k]) << 8) | a[2 * k + 1];
    // The longest run of two or more zero groups; the first of equal runs.
    int bestStart = -1;
    // Starting at 1 means a single zero group is never shortened, and the strict comparison below
    // keeps the earliest of equal runs: 2001:db8:0:0:1:0:0:1 is written 2001:db8::1:0:0:1.
    int bestLen = 1;
    for (int k = 0; k < 8;) {
        if (g[k] != 0) {
            ++k;
            continue;
        }
        int end = k;
        while (end < 8 && g[end] == 0) ++end;
        if (end - k > bestLen) {
            bestStart = k;
            bestLen = end - k;
        }
        k = end;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    for (int k = 0; k < 8; ++k) {
        if (k == bestStart) {
            out += "::";
            // Stops on the last group of the run, as the loop's own increment takes the final
            // step.
            k += bestLen - 1;
            continue;
        }
        // The group right after "::" gets no further colon. With no run to shorten, bestStart +
        // bestLen is 0, which the first test already excludes, so every separator is written.
        if (k > 0 && k != bestStart + bestLen) out.push_back(':');
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (g[k] >> shift) & 0xF;
            // Leading zero digits are skipped, but the last digit is written regardless, so a zero
            // group appears as "0".
            if (nibble != 0 || started || shift == 0) {
                out.push_back(kHex[nibble]);
                started = true;
            }
        }
    }
    return out;
}

}  // namespace

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::size_t whiteSpaceLength(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    const UTF8Char c = decodeUTF8(s, i);
    return c.len != 0 && isWhiteSpaceCodePoint(c.cp) ? c.len : 0;
}

bool startsWithWhiteSpace(std::string_view s) { return whiteSpaceLength(s, 0) > 0; }

std::vector<std::string_view> splitAtWhiteSpace(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size()) {
            const std::size_t n = whiteSpaceLength(s, i);
            if (n == 0) break;
            i += n;
        }
        const std::size_t start = i;
        while (i < s.size()) {
            const UTF8Char c = decodeUTF8(s, i);
            if (c.len != 0 && isWhiteSpaceCodePoint(c.cp)) break;
            // A byte that is not UTF-8 belongs to the field around it and is passed one at a time,
            // so the loop always advances.
            i += c.len == 0 ? 1 : c.len;
        }
        // Trailing white space leaves `start` at the end of the text; the test keeps that from
        // adding an empty field.
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

bool isValidUTF8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = decodeUTF8(s, i).len;
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool isDefaultIgnorable(char32_t cp) {
    return cp >= 0x80 && inRanges(unicode::kDefaultIgnorable, unicode::kDefaultIgnorableCount, cp);
}

std::string trimSpace(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        const std::size_t n = whiteSpaceLength(s, start);
        if (n == 0) break;
        start += n;
    }
    // Walk forward so that the end is found on character boundaries.
    std::size_t end = start;
    std::size_t i = start;
    while (i < s.size()) {
        const UTF8Char c = decodeUTF8(s, i);
        i += c.len == 0 ? 1 : c.len;
        // `end` moves only past characters that are kept, so inner white space is included once
        // something follows it. For "a b " it goes to 1, then 3, and the last space is left out.
        // Text of white space alone leaves `end` at `start`, giving an empty result.
        if (c.len == 0 || !isWhiteSpaceCodePoint(c.cp)) end = i;
    }
    return std::string(s.substr(start, end - start));
}

std::string toLower(std::string_view s) {
    std::string out;
    // Only a first guess at the size: a lower-case form can take a different number of bytes than
    // the original character.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const UTF8Char c = decodeUTF8(s, i);
        if (c.len == 0) {
            out.push_back(s[i]);
            ++i;
            continue;
        }
        appendUTF8(out, lowerCodePoint(c.cp));
        i += c.len;
    }
    return out;
}

void splitAtBlanks(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i == line.size()) break;
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        fields.push_back(line.substr(start, i - start));
    }
}

std::vector<std::string_view> splitAtBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    splitAtBlanks(line, fields);
    return fields;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (toLowerASCII(a[i]) != toLowerASCII(b[i])) return false;
    }
    return true;
}

std::string toLowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = toLowerASCII(c);
    return out;
}

std::vector<std::string> parseList(std::string_view list) {
    std::vector<std::string> out;
    // A single comma switches off splitting at white space: "a b, ,c" gives "a b" and "c", while
    // "a b c" gives three items.
    if (list.find(',') != std::string_view::npos) {
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = list.find(',', start);
            const std::string_view piece = list.substr(
                start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
            std::string item = trimSpace(piece);
            if (!item.empty()) out.push_back(std::move(item));
            // Tested after the piece is handled, so that the text behind the last comma is taken
            // too.
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        return out;
    }
    for (std::string_view field : splitAtWhiteSpace(list)) out.emplace_back(field);
    return out;
}

std::string joinStrings(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += items[i];
    }
    return out;
}

std::vector<std::string> dedupeStrings(const std::vector<std::string>& in) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& element : in) {
        std::string key = toLower(trimSpace(element));
        // The empty test must come first, because the insertion moves `key` away. For " Foo",
        // "foo", "Bar" the result is " Foo", "Bar": the key decides, but the original spelling is
        // kept.
        if (key.empty() || !seen.insert(std::move(key)).second) continue;
        out.push_back(element);
    }
    return out;
}

bool sameStringSet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The closing argument rests on this test; without it, a `b` holding only some of the elements
    // of `a` would pass.
    if (a.size() != b.size()) return false;
    std::unordered_map<std::string, std::size_t> counts;
    for (const auto& s : a) ++counts[toLower(s)];
    for (const auto& s : b) {
        auto it = counts.find(toLower(s));
        // A count already used up means `b` repeats an element more often than `a`: a, a, b
        // against a, b, b fails at the second b.
        if (it == counts.end() || it->second == 0) return false;
        --it->second;
    }
    // Equal sizes and no element of b left unmatched: every count is back at zero.
    return true;
}

// Strips square brackets from both ends, so "[::1]" gives "::1". White space is not trimmed here,
// so an address with a space around it gives empty text. An IPv4-mapped address comes back in
// dotted form.
std::string parseIP(std::string_view val) {
    while (!val.empty() && (val.front() == '[' || val.front() == ']')) val.remove_prefix(1);
    while (!val.empty() && (val.back() == '[' || val.back() == ']')) val.remove_suffix(1);
    const auto addr = parseAddress(val);
    if (!addr) return {};
    return formatAddress(*addr);
}

IPCategory ipCategory(std::string_view ipStr) {
    IPCategory cat;
    // Trims white space but, unlike parseIP, does not remove brackets: "[::1]" leaves all flags
    // false.
    const auto addr = parseAddress(trimSpace(ipStr));
    if (!addr) return cat;
    const Address& a = *addr;
    if (isIPv4Mapped(a)) {
        cat.isLoopback = a[12] == 127;
        cat.isUnspecified = a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] == 0;
        // Covers 10.x.x.x, 172.16.x.x to 172.31.x.x and 192.168.x.x, and also counts the
        // link-local 169.254.x.x as private.
        cat.isPrivate = a[12] == 10 || (a[12] == 172 && a[13] >= 16 && a[13] <= 31) ||
                        (a[12] == 192 && a[13] == 168) || (a[12] == 169 && a[13] == 254);
        return cat;
    }
    // The loopback address ::1 and the unspecified address :: differ only in their last byte, so
    // the first 15 are tested once for both.
    const bool zeroPrefix =
        std::all_of(a.begin(), a.begin() + 15, [](std::uint8_t b) { return b == 0; });
    cat.isLoopback = zeroPrefix && a[15] == 1;
    cat.isUnspecified = zeroPrefix && a[15] == 0;
    // The mask ignores the lowest bit of the first byte, so both 0xFC and 0xFD match: the unique
    // local range fc00::/7.
    cat.isPrivate = (a[0] & 0xFE) == 0xFC;
    return cat;
}

}  // namespace velkaro
