#include "util/sys.h"

#include <algorithm>
#include <vector>

namespace velkaro::sys {

ReadResult readWithLimit(const ReadChunk& readChunk, int64_t maxBytes) {
    ReadResult r;
    std::vector<char> buf(65536);
    for (;;) {
        size_t want = buf.size();
        if (maxBytes >= 0) {
            int64_t left = maxBytes + 1 - static_cast<int64_t>(r.data.size());
            if (left <= 0) break;
            if (static_cast<int64_t>(want) > left) want = static_cast<size_t>(left);
        }
        int64_t n = readChunk(buf.data(), want, r.error);
        if (n < 0) {
            r.data.clear();
            return r;
        }
        if (n == 0) break;
        r.data.append(buf.data(), static_cast<size_t>(n));
    }
    if (maxBytes >= 0 && static_cast<int64_t>(r.data.size()) > maxBytes) {
        r.data.resize(static_cast<size_t>(maxBytes));
        r.truncated = true;
    }
    r.ok = true;
    return r;
}

std::string writeThenClose(const std::string& path, std::string_view data,
                           const WriteChunk& writeChunk, const CloseFile& closeFile) {
    return writeContentThenClose(
        path, [&](const WritePiece& write) { write(data); }, writeChunk, closeFile);
}

std::string writeContentThenClose(const std::string& path, const FileContent& content,
                                  const WriteChunk& writeChunk, const CloseFile& closeFile) {
    std::string error;
    const WritePiece write = [&](std::string_view data) {
        size_t off = 0;
        while (off < data.size() && error.empty()) {
            int64_t n = writeChunk(data.data() + off, data.size() - off, error);
            if (n < 0) {
                if (error.empty()) error = "write " + path + ": failed";
            } else if (n == 0) {
                error = "write " + path + ": no progress, " + std::to_string(data.size() - off) +
                        " bytes not written";
            } else {
                off += static_cast<size_t>(
                    std::min<int64_t>(n, static_cast<int64_t>(data.size() - off)));
            }
        }
    };
    try {
        content(write);
    } catch (...) {
        closeFile();
        throw;
    }
    std::string closeError = closeFile();
    return error.empty() ? closeError : error;
}

std::string writeFile(const std::string& path, std::string_view data) {
    return writeFileFrom(path, [&](const WritePiece& write) { write(data); });
}

NewFileResult writeNewFile(const std::string& path, std::string_view data) {
    return writeNewFileFrom(path, [&](const WritePiece& write) { write(data); });
}

}  // namespace velkaro::sys
