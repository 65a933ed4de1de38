#include "app/output_path.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "util/sys.h"

namespace velkaro {

namespace {

bool isSep(char c, PathStyle style) {
    return c == '/' || (style == PathStyle::windows && c == '\\');
}

char sepChar(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/// Length of the leading volume name: "C:" or "\\host\share" (either
/// separator; also the device forms "\\.\X" and "\\?\X"). Always 0 for POSIX.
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

/// Cleans the part of a path after its volume name.
std::string cleanTail(std::string_view tail, bool volumeEmpty, PathStyle style) {
    const char sep = sepChar(style);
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

/// From the last dot of the last element to the end; empty without a dot.
std::string extension(std::string_view p, PathStyle style) {
    for (size_t i = p.size(); i > 0; --i) {
        char c = p[i - 1];
        if (isSep(c, style)) break;
        if (c == '.') return std::string(p.substr(i - 1));
    }
    return {};
}

/// The last element, ignoring trailing separators and the volume name; a lone
/// separator when nothing else is left.
std::string lastElement(std::string_view p, PathStyle style) {
    if (p.empty()) return ".";
    while (!p.empty() && isSep(p.back(), style)) p.remove_suffix(1);
    p.remove_prefix(volumeNameLength(p, style));
    size_t i = p.size();
    while (i > 0 && !isSep(p[i - 1], style)) --i;
    p.remove_prefix(i);
    if (p.empty()) return std::string(1, sepChar(style));
    return std::string(p);
}

/// Everything but the last element, cleaned; "." when there is no directory
/// part.
std::string directory(std::string_view p, PathStyle style) {
    size_t volLen = volumeNameLength(p, style);
    size_t i = p.size();
    while (i > volLen && !isSep(p[i - 1], style)) --i;
    std::string vol = volumeText(p, volLen, style);
    std::string dir = cleanTail(p.substr(volLen, i - volLen), vol.empty(), style);
    if (dir == "." && volLen > 2) return vol;  // a UNC share is a directory itself
    return vol + dir;
}

}  // namespace

std::string cleanPath(const std::string& path, PathStyle style) {
    size_t volLen = volumeNameLength(path, style);
    std::string vol = volumeText(path, volLen, style);
    std::string_view tail = std::string_view(path).substr(volLen);
    if (tail.empty() && volLen > 2) return vol;
    return vol + cleanTail(tail, vol.empty(), style);
}

std::string outputTimestamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto secs = floor<seconds>(t);
    auto day = floor<days>(secs);
    year_month_day ymd{day};
    hh_mm_ss hms{secs - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u_%02d%02d%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

std::string resolveOutputPathWith(const std::string& path, bool overwrite,
                                  const OutputPathContext& ctx) {
    if (overwrite || path.empty()) return path;
    // Anything but a plain "not there" gets a new name, so a report is never
    // written over something that could not be checked.
    if (ctx.status(path) == PathStatus::notFound) return path;

    const PathStyle style = ctx.style;
    std::string ext = extension(path, style);
    std::string base = lastElement(path, style);
    if (base.size() >= ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0)
        base.resize(base.size() - ext.size());
    std::string dir = directory(path, style);
    std::string stamped = base + "_" + outputTimestamp(ctx.now());

    auto candidate = [&](int n) {
        std::string name = stamped;
        if (n > 1) {
            name += '_';
            name += std::to_string(n);
        }
        name += ext;
        return cleanPath(dir + sepChar(style) + name, style);
    };
    // Two runs within one second would otherwise share a name. A candidate
    // whose status cannot be read counts as free, so the search always ends.
    for (int n = 1; n < kMaxNameCounter; ++n) {
        std::string c = candidate(n);
        if (ctx.status(c) != PathStatus::exists) return c;
    }
    return candidate(kMaxNameCounter);
}

std::string resolveOutputPath(const std::string& path, bool overwrite) {
    OutputPathContext ctx;
    ctx.style = nativePathStyle();
    ctx.status = [](const std::string& p) {
        sys::FileStatus st = sys::statPath(p);
        if (st.ok) return PathStatus::exists;
        return st.notFound ? PathStatus::notFound : PathStatus::otherFailure;
    };
    ctx.now = [] { return std::chrono::system_clock::now(); };
    return resolveOutputPathWith(path, overwrite, ctx);
}

}  // namespace velkaro
