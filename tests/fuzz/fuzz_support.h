// What the fuzz targets share: a check that stops the run with a message
// (libFuzzer then keeps the input), and splitting one input into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "fuzz check failed: %s\n  %.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

#define FUZZ_CHECK(cond, detail)                             \
    do {                                                     \
        if (!(cond)) ::velkaro::fuzz::fail(#cond, (detail)); \
    } while (0)

inline std::string_view asText(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

/// The input cut at each NUL byte (a NUL never occurs in the tools' texts,
/// so it serves to give one input several parts).
inline std::vector<std::string> splitAtNul(std::string_view in) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = in.find('\0', start);
        if (end == std::string_view::npos) {
            parts.emplace_back(in.substr(start));
            return parts;
        }
        parts.emplace_back(in.substr(start, end - start));
        start = end + 1;
    }
}

/// Part `i` of `parts`, empty when there are fewer.
inline const std::string& part(const std::vector<std::string>& parts, size_t i) {
    static const std::string empty;
    return i < parts.size() ? parts[i] : empty;
}

}  // namespace velkaro::fuzz
