#include "util/sys.h"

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

}  // namespace velkaro::sys
