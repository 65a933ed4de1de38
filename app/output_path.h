// Where the report goes: the given path, or a time-stamped name beside it when
// something is already there.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "util/paths.h"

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
};

/// The time stamp of a new report name: UTC as YYYYMMDD_HHMMSS.
std::string outputTimestamp(std::chrono::system_clock::time_point t);

/// The output path for `path` and `overwrite`, with the file system and the
/// clock supplied by `ctx`. Returns `path` unchanged when overwriting or when
/// nothing is there; otherwise DIR\BASE_YYYYMMDD_HHMMSS.EXT, with "_2", "_3"
/// and so on added after the time stamp while that name is taken too.
std::string resolveOutputPathWith(const std::string& path, bool overwrite,
                                  const OutputPathContext& ctx);

/// resolveOutputPathWith on the real file system and clock, with this
/// platform's path rules. Never fails; a bad path shows up at the write.
std::string resolveOutputPath(const std::string& path, bool overwrite);

}  // namespace velkaro
