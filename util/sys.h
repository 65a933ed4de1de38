// The small operating-system surface the collectors need beyond running
// programs: environment, file status, whole-file reads and writes, host name.
// One implementation per platform (sys_posix.cpp, sys_win32.cpp); paths and
// values are UTF-8 on both.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velkaro::sys {

/// The value of an environment variable; nullopt when it is not set.
std::optional<std::string> getEnv(const std::string& name);

/// Sets (or with nullopt, removes) an environment variable. For tests.
void setEnv(const std::string& name, const std::optional<std::string>& value);

struct FileStatus {
    bool ok = false;        ///< the query succeeded
    bool notFound = false;  ///< it failed because the entry (or its directory) does not exist
    bool isDirectory = false;
    int64_t size = 0;
    std::string error;  ///< the platform's text naming the operation and the path
};

/// Status of `path`, following links.
FileStatus statPath(const std::string& path);

struct ReadResult {
    bool ok = false;
    std::string data;
    bool truncated = false;  ///< the file held more than maxBytes
    std::string error;
};

/// Reads a file whole, or its first `maxBytes` bytes when maxBytes >= 0.
ReadResult readFile(const std::string& path, int64_t maxBytes = -1);

/// One read of up to `size` bytes into `buf`: the count read, 0 at the end,
/// or -1 after setting `error`.
using ReadChunk = std::function<int64_t(char* buf, size_t size, std::string& error)>;

/// The read loop behind readFile: reads until the end, or (maxBytes >= 0) up
/// to one byte past the limit, which tells a file of exactly maxBytes from a
/// longer one. A failed read gives no data.
ReadResult readWithLimit(const ReadChunk& readChunk, int64_t maxBytes);

/// One write of up to `size` bytes: the count written, or -1 after setting `error`.
using WriteChunk = std::function<int64_t(const char* data, size_t size, std::string& error)>;

/// Closes the file written to: empty text, or the error.
using CloseFile = std::function<std::string()>;

/// The write loop behind writeFile: writes all of `data`, then closes. A
/// write that makes no progress fails; the file is closed in every case, and
/// a failed close (where a network share reports a lost write) fails too.
/// Returns the first error text (naming `path`), empty on success.
std::string writeThenClose(const std::string& path, std::string_view data,
                           const WriteChunk& writeChunk, const CloseFile& closeFile);

/// Takes one piece of a file's content; after a failed write it takes no more.
using WritePiece = std::function<void(std::string_view data)>;

/// Makes a file's content, handing it to `write` piece by piece, in order.
using FileContent = std::function<void(const WritePiece& write)>;

/// writeThenClose for content made while it is written: each piece is
/// written before the next is made. When `content` throws, the file is
/// closed and the exception passed on.
std::string writeContentThenClose(const std::string& path, const FileContent& content,
                                  const WriteChunk& writeChunk, const CloseFile& closeFile);

/// Writes `data` as the whole content of `path` (created or truncated, mode
/// 0644, in place). Returns the error text, empty on success.
std::string writeFile(const std::string& path, std::string_view data);

struct NewFileResult {
    std::string error;    ///< empty on success
    bool exists = false;  ///< the name was taken: nothing was opened or changed
};

/// Creates `path`, which must not exist yet (O_EXCL / CREATE_NEW, mode 0644),
/// and writes `data` as its content. A name that is taken, by anything (a
/// file, a folder, a link), is never opened.
NewFileResult writeNewFile(const std::string& path, std::string_view data);

/// writeFile and writeNewFile with the content made while it is written;
/// what was written before a failure stays in the file.
std::string writeFileFrom(const std::string& path, const FileContent& content);
NewFileResult writeNewFileFrom(const std::string& path, const FileContent& content);

/// The host name (on Windows the physical DNS host name); empty on failure.
std::string hostName();

struct LocalTime {
    std::tm tm{};               ///< broken-down local time
    int64_t offsetSeconds = 0;  ///< local offset east of UTC
    bool zoneKnown = false;     ///< false when the time-zone information cannot be read
};

/// `t` in the local time zone.
LocalTime localTime(std::time_t t);

}  // namespace velkaro::sys
