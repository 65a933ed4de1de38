#include "app/output_path.h"

#include <cstdint>
#include <cstdio>

#include "util/sys.h"

namespace velkaro {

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
    std::string ext = pathExtension(path, style);
    std::string base = lastPathElement(path, style);
    if (base.size() >= ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0)
        base.resize(base.size() - ext.size());
    std::string dir = pathDirectory(path, style);
    std::string stamped = base + "_" + outputTimestamp(ctx.now());

    auto candidate = [&](uint64_t n) {
        std::string name = stamped;
        if (n > 1) {
            name += '_';
            name += std::to_string(n);
        }
        name += ext;
        return cleanPath(dir + pathSeparator(style) + name, style);
    };
    // Two runs within one second would otherwise share a name. The counter
    // goes on until a name is free, so an earlier report is never written
    // over; a candidate whose status cannot be read counts as free.
    for (uint64_t n = 1;; ++n) {
        std::string c = candidate(n);
        if (ctx.status(c) != PathStatus::exists) return c;
    }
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
