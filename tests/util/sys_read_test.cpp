#include <gtest/gtest.h>

#include <algorithm>

#include "util/sys.h"

namespace velkaro::sys {
namespace {

/// A source of `content` that hands out at most `chunk` bytes per read and
/// fails with "boom" once `failAt` bytes have been read (never when < 0).
struct FakeSource {
    std::string content;
    size_t chunk = 65536;
    int64_t failAt = -1;
    size_t pos = 0;
    size_t largestAsk = 0;

    ReadChunk reader() {
        return [this](char* buf, size_t size, std::string& error) -> int64_t {
            largestAsk = std::max(largestAsk, size);
            if (failAt >= 0 && static_cast<int64_t>(pos) >= failAt) {
                error = "boom";
                return -1;
            }
            size_t n = std::min({size, chunk, content.size() - pos});
            std::copy_n(content.data() + pos, n, buf);
            pos += n;
            return static_cast<int64_t>(n);
        };
    }
};

TEST(ReadWithLimit, LimitAndTruncation) {
    const std::string ten = "0123456789";
    const struct {
        const char* name;
        std::string content;
        size_t chunk;
        int64_t maxBytes;
        std::string data;
        bool truncated;
    } cases[] = {
        {"no limit", ten, 3, -1, ten, false},
        {"limit above size", ten, 3, 20, ten, false},
        {"exactly the limit is not truncated", ten, 3, 10, ten, false},
        {"one byte over", ten, 3, 9, "012345678", true},
        {"zero limit on content", ten, 4, 0, "", true},
        {"zero limit on empty", "", 4, 0, "", false},
        {"empty without limit", "", 4, -1, "", false},
        {"byte by byte", ten, 1, 5, "01234", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource src{c.content, c.chunk};
        ReadResult r = readWithLimit(src.reader(), c.maxBytes);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.truncated, c.truncated);
        EXPECT_EQ(r.error, "");
        // Never more than one byte past the limit is asked for.
        if (c.maxBytes >= 0) {
            EXPECT_LE(src.pos, static_cast<size_t>(c.maxBytes) + 1);
        }
    }
}

TEST(ReadWithLimit, LargeLimitReadsInBufferSizedChunks) {
    FakeSource src{std::string(200000, 'x')};
    ReadResult r = readWithLimit(src.reader(), 150000);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data.size(), 150000u);
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(src.largestAsk, 65536u);
}

TEST(ReadWithLimit, FailedReadGivesNoData) {
    FakeSource src{"0123456789", 3, 6};
    ReadResult r = readWithLimit(src.reader(), -1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.data, "");
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(r.error, "boom");
}

}  // namespace
}  // namespace velkaro::sys
