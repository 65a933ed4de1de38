#include "util/paths.h"

#include <vector>

namespace velkaro {

namespace {

bool isSep(char c, PathStyle style) {
    return c == '/' || (style == PathStyle::windows && c == '\\');
}

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/// Cleans the part of a path after its volume name.
std::string cleanTail(std::string_view tail, bool volumeEmpty, PathStyle style) {
    const char sep = pathSeparator(style);
    bool rooted = !tail.empty() && isSep(tail[0], style);
    std::vector<std::string_view> elems;
    size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && isSep(tail[i], style)) ++i;
        size_t start = i;
        while (i < tail.size() && !isSep(tail[i], style)) ++i;
        std::string_view e = tail.substr(start, i - start);
        if (e.empty() || e == ".") continue;
        if (e == "..") {
            if (!elems.empty() && elems.back() != "..")
                elems.pop_back();
            else if (!rooted)
                elems.push_back(e);  // above the start of a relative path: kept
            continue;                // above the root: nowhere to go
        }
        elems.push_back(e);
    }
    std::string out;
    if (rooted) out += sep;
    for (size_t k = 0; k < elems.size(); ++k) {
        if (k > 0) out += sep;
        out += elems[k];
    }
    if (out.empty()) return ".";
    // A relative first element such as "c:x" would read as a drive once the
    // "." before it is gone.
    if (style == PathStyle::windows && volumeEmpty && !rooted && elems.front().size() >= 2 &&
        elems.front()[1] == ':' && isDriveLetter(elems.front()[0]))
        out = std::string(".") + sep + out;
    return out;
}

std::string volumeText(std::string_view p, size_t volLen, PathStyle style) {
    std::string vol(p.substr(0, volLen));
    if (style == PathStyle::windows)
        for (char& c : vol)
            if (c == '/') c = '\\';
    return vol;
}

}  // namespace

char pathSeparator(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

size_t volumeNameLength(std::string_view p, PathStyle style) {
    if (style != PathStyle::windows) return 0;
    if (p.size() >= 2 && p[1] == ':' && isDriveLetter(p[0])) return 2;
    if (p.size() < 5 || !isSep(p[0], style) || !isSep(p[1], style)) return 0;
    size_t n = 2;
    size_t hostStart = n;
    while (n < p.size() && !isSep(p[n], style)) ++n;
    if (n == hostStart || n == p.size()) return 0;
    ++n;  // the one separator between host and share
    size_t shareStart = n;
    while (n < p.size() && !isSep(p[n], style)) ++n;
    if (n == shareStart) return 0;
    return n;
}

std::string cleanPath(std::string_view path, PathStyle style) {
    size_t volLen = volumeNameLength(path, style);
    std::string vol = volumeText(path, volLen, style);
    std::string_view tail = path.substr(volLen);
    if (tail.empty() && volLen > 2) return vol;
    return vol + cleanTail(tail, vol.empty(), style);
}

std::string joinPath(std::string_view dir, std::string_view name, PathStyle style) {
    if (dir.empty()) return name.empty() ? std::string() : cleanPath(name, style);
    if (name.empty()) return cleanPath(dir, style);
    std::string joined(dir);
    // "C:" names the current folder of drive C; a separator would make it the root.
    if (!(dir.size() == 2 && volumeNameLength(dir, style) == 2)) joined += pathSeparator(style);
    joined += name;
    return cleanPath(joined, style);
}

std::string lastPathElement(std::string_view p, PathStyle style) {
    if (p.empty()) return ".";
    while (!p.empty() && isSep(p.back(), style)) p.remove_suffix(1);
    p.remove_prefix(volumeNameLength(p, style));
    size_t i = p.size();
    while (i > 0 && !isSep(p[i - 1], style)) --i;
    p.remove_prefix(i);
    if (p.empty()) return std::string(1, pathSeparator(style));
    return std::string(p);
}

std::string pathDirectory(std::string_view p, PathStyle style) {
    size_t volLen = volumeNameLength(p, style);
    size_t i = p.size();
    while (i > volLen && !isSep(p[i - 1], style)) --i;
    std::string vol = volumeText(p, volLen, style);
    std::string dir = cleanTail(p.substr(volLen, i - volLen), vol.empty(), style);
    if (dir == "." && volLen > 2) return vol;
    return vol + dir;
}

std::string pathExtension(std::string_view p, PathStyle style) {
    for (size_t i = p.size(); i > 0; --i) {
        char c = p[i - 1];
        if (isSep(c, style)) break;
        if (c == '.') return std::string(p.substr(i - 1));
    }
    return {};
}

}  // namespace velkaro
