// The output-path and lexical path rules. Parts cut at NUL bytes: a path, a
// name to join to it, then the names that exist (one flag byte first picks
// POSIX rules when odd).
#include <set>
#include <string_view>

#include "app/output_path.h"
#include "fuzz_support.h"
#include "util/paths.h"

using namespace velkaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const PathStyle style = (data[0] & 1) ? PathStyle::posix : PathStyle::windows;
    const auto parts = fuzz::splitAtNul(fuzz::asText(data + 1, size - 1));
    const std::string& path = fuzz::part(parts, 0);
    const std::string& name = fuzz::part(parts, 1);
    const std::set<std::string> existing(parts.begin() + std::min<size_t>(parts.size(), 2),
                                         parts.end());

    const std::string clean = cleanPath(path, style);
    FUZZ_CHECK(!clean.empty(), path);
    FUZZ_CHECK(cleanPath(clean, style) == clean, path + " -> " + clean);
    if (style == PathStyle::windows) FUZZ_CHECK(clean.find('/') == std::string::npos, clean);
    const std::string ext = pathExtension(path, style);
    if (!ext.empty()) {
        FUZZ_CHECK(ext.front() == '.' && path.ends_with(ext), ext);
        FUZZ_CHECK(
            ext.find_first_of(style == PathStyle::windows ? "/\\" : "/") == std::string::npos, ext);
    }
    lastPathElement(path, style);
    const std::string dir = pathDirectory(path, style);
    FUZZ_CHECK(cleanPath(dir, style) == dir, path + " -> " + dir);
    const std::string joined = joinPath(path, name, style);
    if (!path.empty() || !name.empty()) FUZZ_CHECK(cleanPath(joined, style) == joined, joined);

    OutputPathContext ctx;
    ctx.style = style;
    ctx.status = [&](const std::string& p) {
        return existing.count(p) ? PathStatus::exists : PathStatus::notFound;
    };
    ctx.now = [] {
        return std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + std::chrono::hours{15} +
               std::chrono::minutes{35} + std::chrono::seconds{37};
    };
    FUZZ_CHECK(resolveOutputPathWith(path, true, ctx).path == path, "overwrite keeps the path");
    const OutputPath chosen = resolveOutputPathWith(path, false, ctx);
    const std::string& out = chosen.path;
    if (path.empty() || !existing.count(path)) {
        FUZZ_CHECK(out == path, out);
    } else {
        // Never a name that is taken: an earlier report is never written over.
        FUZZ_CHECK(!existing.count(out), out);
        FUZZ_CHECK(out.find("_20261214_153537") != std::string::npos, out);
    }
    // The chosen name taken while the run went on: the write moves on to a
    // name nobody holds.
    if (!path.empty()) {
        std::set<std::string> taken = existing;
        taken.insert(out);
        ctx.writeNew = [&](const std::string& p, const sys::FileContent&) {
            sys::NewFileResult r;
            r.exists = taken.count(p) > 0;
            if (r.exists) r.error = "exists";
            return r;
        };
        const WrittenReport w = writeReportWith(chosen, "", ctx);
        FUZZ_CHECK(w.error.empty() && !taken.count(w.path), w.path);
    }
    return 0;
}
