// Where the report goes: the given path, or a time-stamped name beside it when
// something is already there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/paths.h"
#include "util/sys.h"

namespace velkaro {

/// What a status query (following links) says about a path.
enum class PathStatus {
    exists,        ///< a file, a directory or anything else is there
    notFound,      ///< the entry, a directory on its path, or the network path is missing
    otherFailure,  ///< access denied, invalid name, drive not ready, ...
};

struct OutputPathContext {
    PathStyle style = PathStyle::windows;
    std::function<PathStatus(const std::string&)> status;
    /// The current time; only read when a new name is needed.
    std::function<std::chrono::system_clock::time_point()> now;
    /// Creates a file that must not exist yet and writes it whole.
    std::function<sys::NewFileResult(const std::string&, const sys::FileContent&)> writeNew;
    /// Creates or truncates a file and writes it whole; the error text, or empty.
    std::function<std::string(const std::string&, const sys::FileContent&)> writeOver;
};

/// The name chosen for the report at the start of the run, and where it
/// stands in the order of names a report may take: the `out` value itself,
/// then DIR\BASE_YYYYMMDD_HHMMSS.EXT, then that with "_2", "_3" and so on
/// after the time stamp.
struct OutputPath {
    std::string path;  ///< the name chosen
    bool overwrite = false;
    std::string out;     ///< the `out` value the names are made from
    std::string stamp;   ///< the names' time stamp; empty until one is needed
    uint64_t index = 0;  ///< 0: `out` itself; 1: the stamped name; n >= 2: it with "_n"
};

/// The time stamp of a new report name: UTC as YYYYMMDD_HHMMSS.
std::string outputTimestamp(std::chrono::system_clock::time_point t);

/// The output path for `path` and `overwrite`, with the file system and the
/// clock supplied by `ctx`: `path` unchanged when overwriting or when nothing
/// is there; otherwise the first name after it in order that is not taken.
OutputPath resolveOutputPathWith(const std::string& path, bool overwrite,
                                 const OutputPathContext& ctx);

/// resolveOutputPathWith on the real file system and clock, with this
/// platform's path rules. Never fails; a bad path shows up at the write.
OutputPath resolveOutputPath(const std::string& path, bool overwrite);

/// The report file as written: the name it got, or the error text.
struct WrittenReport {
    std::string path;   ///< the name written (the last one tried on failure)
    std::string error;  ///< empty on success
};

/// Writes `text` as the report. With overwrite: at `chosen.path`, created or
/// truncated. Otherwise the file is created there only if the name is still
/// free; when it was taken while the run went on, the next name in order is
/// tried, and so on. Nothing that exists is ever opened for writing.
/// `content` is made once, into the file that was created; what was written
/// before a failure stays.
WrittenReport writeReportWith(const OutputPath& chosen, const sys::FileContent& content,
                              const OutputPathContext& ctx);
WrittenReport writeReportWith(const OutputPath& chosen, std::string_view text,
                              const OutputPathContext& ctx);

/// writeReportWith on the real file system and clock.
WrittenReport writeReport(const OutputPath& chosen, const sys::FileContent& content);
WrittenReport writeReport(const OutputPath& chosen, std::string_view text);

}  // namespace velkaro
