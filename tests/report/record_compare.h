// Compares two report records field by field through the report's field
// tables, so that a field added to a record is compared without a change here.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "report/yaml_fields.h"
#include "report/yaml_writer.h"

namespace velkaro::test {

namespace detail {

inline std::string shown(const std::string& v) {
    std::string out = "\"";
    for (unsigned char c : v) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static const char* kHex = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out + "\"";
}
inline std::string shown(bool v) { return v ? "true" : "false"; }
inline std::string shown(int64_t v) { return std::to_string(v); }
inline std::string shown(const TimePoint& v) { return formatRFC3339(v); }

template <class T>
std::string difference(const T& a, const T& b, const std::string& path);

template <class T>
std::string difference(const std::vector<T>& a, const std::vector<T>& b, const std::string& path) {
    if (a.size() != b.size())
        return path + ": " + std::to_string(a.size()) + " entries vs " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (std::string d = difference(a[i], b[i], path + "[" + std::to_string(i) + "]");
            !d.empty())
            return d;
    return {};
}

inline std::string difference(const LineList& a, const LineList& b, const std::string& path) {
    return difference(std::vector<std::string>(a.begin(), a.end()),
                      std::vector<std::string>(b.begin(), b.end()), path);
}

template <class T>
std::string difference(const T& a, const T& b, const std::string& path) {
    if constexpr (yaml::Record<T>) {
        // The same table walked twice: the i-th field of one against the i-th of the other.
        std::string found;
        size_t i = 0;
        yaml::forEachField(a, [&](const char* key, const auto& va, yaml::Omit) {
            size_t j = 0;
            yaml::forEachField(b, [&](const char*, const auto& vb, yaml::Omit) {
                if (j++ != i || !found.empty()) return;
                if constexpr (std::is_same_v<decltype(va), decltype(vb)>)
                    found = difference(va, vb, path.empty() ? key : path + "." + key);
            });
            ++i;
        });
        return found;
    } else {
        if (a == b) return {};
        return path + ": " + shown(a) + " vs " + shown(b);
    }
}

}  // namespace detail

/// Empty text when the records are equal; else the first field that differs,
/// with both values.
inline std::string firstDifference(const Diagnostics& a, const Diagnostics& b) {
    return detail::difference(a, b, "");
}

}  // namespace velkaro::test
