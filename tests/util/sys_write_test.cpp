#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <new>

#include "test_support.h"
#include "util/sys.h"

namespace velkaro::sys {
namespace {

/// A sink that takes at most `chunk` bytes per write, fails with "boom" once
/// `failAt` bytes are in (never when < 0), makes no progress once `stallAt`
/// bytes are in, and fails its close when `closeError` is set.
struct FakeSink {
    size_t chunk = 65536;
    int64_t failAt = -1;
    int64_t stallAt = -1;
    std::string closeError;
    std::string written;
    int writes = 0, closes = 0;

    WriteChunk writer() {
        return [this](const char* data, size_t size, std::string& error) -> int64_t {
            ++writes;
            const auto pos = static_cast<int64_t>(written.size());
            if (failAt >= 0 && pos >= failAt) {
                error = "boom";
                return -1;
            }
            if (stallAt >= 0 && pos >= stallAt) return 0;
            size_t n = std::min(size, chunk);
            written.append(data, n);
            return static_cast<int64_t>(n);
        };
    }
    CloseFile closer() {
        return [this] {
            ++closes;
            return closeError;
        };
    }
};

TEST(WriteThenClose, Outcomes) {
    const std::string ten = "0123456789";
    const struct {
        const char* name;
        FakeSink sink;
        std::string error;
        std::string written;
    } cases[] = {
        {"all at once", {}, "", ten},
        {"in small pieces", {3}, "", ten},
        {"failed write", {3, 6}, "boom", "012345"},
        {"no progress", {3, -1, 4}, "write r.yaml: no progress, 4 bytes not written", "012345"},
        {"no progress at once", {3, -1, 0}, "write r.yaml: no progress, 10 bytes not written", ""},
        {"failed close",
         {3, -1, -1, "close r.yaml: the network name is gone"},
         "close r.yaml: the network name is gone",
         ten},
        {"write failure wins over close failure", {3, 6, -1, "close r.yaml: x"}, "boom", "012345"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        std::string err = writeThenClose("r.yaml", ten, c.sink.writer(), c.sink.closer());
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(c.sink.written, c.written);
        EXPECT_EQ(c.sink.closes, 1) << "the file must be closed exactly once";
    }
}

TEST(WriteThenClose, EmptyDataOnlyCloses) {
    FakeSink sink;
    sink.closeError = "close e: failed";
    EXPECT_EQ(writeThenClose("e", "", sink.writer(), sink.closer()), "close e: failed");
    EXPECT_EQ(sink.writes, 0);
}

// Content made while it is written: after a failed write no piece reaches
// the file; content that throws still gets its file closed.
TEST(WriteContentThenClose, StopsWritingAtTheFirstFailure) {
    FakeSink sink{3, 6};
    int made = 0;
    std::string err = writeContentThenClose(
        "r.yaml",
        [&](const WritePiece& write) {
            for (const char* piece : {"0123", "4567", "89"}) {
                write(piece);
                ++made;
            }
        },
        sink.writer(), sink.closer());
    EXPECT_EQ(err, "boom");
    // "012" "3", "456" "7" (fails at 6 bytes in); none of "89".
    EXPECT_EQ(sink.written, "0123456");
    EXPECT_EQ(made, 3);
    EXPECT_EQ(sink.writes, 4) << "no write after the failed one";
    EXPECT_EQ(sink.closes, 1);
}

TEST(WriteContentThenClose, ContentThatThrowsClosesTheFile) {
    FakeSink sink;
    EXPECT_THROW(writeContentThenClose(
                     "r.yaml",
                     [&](const WritePiece& write) {
                         write("0123");
                         throw std::bad_alloc();
                     },
                     sink.writer(), sink.closer()),
                 std::bad_alloc);
    EXPECT_EQ(sink.written, "0123");
    EXPECT_EQ(sink.closes, 1);
}

// The real file: written whole, and an error names the call and the path.
TEST(WriteFile, RealFile) {
    test::TempDir dir;
    const std::string path = (dir.path() / "r.yaml").string();
    EXPECT_EQ(writeFile(path, "abc"), "");
    EXPECT_EQ(test::readFileBytes(path), "abc");
    const std::string missing = (dir.path() / "no-such-dir" / "r.yaml").string();
    const std::string err = writeFile(missing, "abc");
    EXPECT_TRUE(err.starts_with("open " + missing + ": ")) << err;
}

// Only a free name is written; a taken one, whatever holds it, is left as it
// is and said to be taken.
TEST(WriteNewFile, RealFiles) {
    test::TempDir dir;
    const std::string fresh = (dir.path() / "r.yaml").string();
    NewFileResult r = writeNewFile(fresh, "abc");
    EXPECT_EQ(r.error, "");
    EXPECT_FALSE(r.exists);
    EXPECT_EQ(test::readFileBytes(fresh), "abc");

    r = writeNewFile(fresh, "replaced");
    EXPECT_TRUE(r.exists);
    EXPECT_TRUE(r.error.starts_with("open " + fresh + ": ")) << r.error;
    EXPECT_EQ(test::readFileBytes(fresh), "abc");

    const std::string folder = (dir.path() / "folder").string();
    std::filesystem::create_directory(folder);
    r = writeNewFile(folder, "abc");
    EXPECT_TRUE(r.exists) << r.error;
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    const std::string missing = (dir.path() / "no-such-dir" / "r.yaml").string();
    r = writeNewFile(missing, "abc");
    EXPECT_FALSE(r.exists);
    EXPECT_TRUE(r.error.starts_with("open " + missing + ": ")) << r.error;

#ifndef _WIN32
    // A link is never followed, not even one that points nowhere yet.
    const std::string target = (dir.path() / "target").string();
    const std::string link = (dir.path() / "link.yaml").string();
    std::filesystem::create_symlink(target, link);
    r = writeNewFile(link, "abc");
    EXPECT_TRUE(r.exists) << r.error;
    EXPECT_FALSE(std::filesystem::exists(target));
#endif
}

TEST(StatPath, ErrorNamesTheCall) {
    test::TempDir dir;
    const std::string missing = (dir.path() / "nothing-here").string();
    FileStatus st = statPath(missing);
    EXPECT_FALSE(st.ok);
    EXPECT_TRUE(st.notFound);
#ifdef _WIN32
    EXPECT_TRUE(st.error.starts_with("CreateFile " + missing + ": ")) << st.error;
#else
    EXPECT_TRUE(st.error.starts_with("stat " + missing + ": ")) << st.error;
#endif
}

}  // namespace
}  // namespace velkaro::sys
