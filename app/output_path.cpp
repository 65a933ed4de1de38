#include "app/output_path.h"

#include <cstdio>

namespace velkaro {

namespace {

/// Name number `n` of the names a report made from `out` may take.
std::string outputName(const std::string& out, const std::string& stamp, uint64_t n,
                       PathStyle style) {
    if (n == 0) return out;
    std::string ext = pathExtension(out, style);
    std::string base = lastPathElement(out, style);
    if (base.size() >= ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0)
        base.resize(base.size() - ext.size());
    std::string name = base + "_" + stamp;
    if (n > 1) {
        name += '_';
        name += std::to_string(n);
    }
    name += ext;
    return cleanPath(pathDirectory(out, style) + pathSeparator(style) + name, style);
}

OutputPathContext realContext() {
    OutputPathContext ctx;
    ctx.style = nativePathStyle();
    ctx.status = [](const std::string& p) {
        sys::FileStatus st = sys::statPath(p);
        if (st.ok) return PathStatus::exists;
        return st.notFound ? PathStatus::notFound : PathStatus::otherFailure;
    };
    ctx.now = [] { return std::chrono::system_clock::now(); };
    ctx.writeNew = sys::writeNewFileFrom;
    ctx.writeOver = sys::writeFileFrom;
    return ctx;
}

}  // namespace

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

OutputPath resolveOutputPathWith(const std::string& path, bool overwrite,
                                 const OutputPathContext& ctx) {
    OutputPath chosen;
    chosen.path = path;
    chosen.overwrite = overwrite;
    chosen.out = path;
    if (overwrite || path.empty()) return chosen;
    // Anything but a plain "not there" gets a new name, so a report is never
    // written over something that could not be checked.
    if (ctx.status(path) == PathStatus::notFound) return chosen;

    // Two runs within one second would otherwise share a name. The counter
    // goes on until a name is free, so an earlier report is never written
    // over; a candidate whose status cannot be read counts as free.
    chosen.stamp = outputTimestamp(ctx.now());
    for (uint64_t n = 1;; ++n) {
        std::string c = outputName(path, chosen.stamp, n, ctx.style);
        if (ctx.status(c) != PathStatus::exists) {
            chosen.path = std::move(c);
            chosen.index = n;
            return chosen;
        }
    }
}

OutputPath resolveOutputPath(const std::string& path, bool overwrite) {
    return resolveOutputPathWith(path, overwrite, realContext());
}

WrittenReport writeReportWith(const OutputPath& chosen, const sys::FileContent& content,
                              const OutputPathContext& ctx) {
    WrittenReport w;
    w.path = chosen.path;
    if (chosen.overwrite) {
        w.error = ctx.writeOver(w.path, content);
        return w;
    }
    // The name was free when the run began; another run, or anyone, may have
    // taken it since. Only a create that fails on an existing name moves on.
    std::string stamp = chosen.stamp;
    for (uint64_t n = chosen.index;;) {
        sys::NewFileResult r = ctx.writeNew(w.path, content);
        if (!r.exists || chosen.out.empty()) {
            w.error = std::move(r.error);
            return w;
        }
        if (stamp.empty()) stamp = outputTimestamp(ctx.now());
        w.path = outputName(chosen.out, stamp, ++n, ctx.style);
    }
}

WrittenReport writeReportWith(const OutputPath& chosen, std::string_view text,
                              const OutputPathContext& ctx) {
    return writeReportWith(
        chosen, [&](const sys::WritePiece& write) { write(text); }, ctx);
}

WrittenReport writeReport(const OutputPath& chosen, const sys::FileContent& content) {
    return writeReportWith(chosen, content, realContext());
}

WrittenReport writeReport(const OutputPath& chosen, std::string_view text) {
    return writeReportWith(chosen, text, realContext());
}

}  // namespace velkaro
