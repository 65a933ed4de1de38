#include "netconfig/fields.h"

#include "util/text.h"

namespace velkaro {

namespace {

/// Length of the UTF-8 sequence led by `c`, or 0 for a byte that cannot lead one.
std::size_t sequenceLength(unsigned char c) {
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

}  // namespace

std::size_t spaceLengthAt(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ? 1 : 0;
    }
    std::size_t n = sequenceLength(c);
    if (n == 0 || i + n > s.size()) return 0;
    // The few non-ASCII space characters are left to trimSpace, so both agree.
    return trimSpace(s.substr(i, n)).empty() ? n : 0;
}

bool startsWithSpace(std::string_view s) { return spaceLengthAt(s, 0) > 0; }

std::vector<std::string_view> splitFields(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < s.size()) {
        std::size_t n = spaceLengthAt(s, i);
        if (n > 0) {
            if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
            i += n;
        } else {
            if (start == std::string_view::npos) start = i;
            ++i;
        }
    }
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

}  // namespace velkaro
