#include "host/hosts_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"
#include "util/sys.h"

namespace velkaro {
namespace {

using test::readTestData;
using test::TempDir;
using test::writeFileBytes;
using Lines = std::vector<std::string>;

std::string withLF(std::string s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

std::string withoutFinalLineEnd(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

const Lines kSevenEntriesPreview = {
    "127.0.0.1       localhost",
    "::1             localhost",
    "10.0.0.5    intranet.corp.example    # added by IT",
    "10.0.0.6\tbuild.corp.example",
    "10.0.0.7    wiki.corp.example",
};

TEST(ParseHostsPreview, Fixtures) {
    const struct {
        const char* name;
        std::string content;
        Lines want;
    } cases[] = {
        // The stock file: comments only (its sample entries are commented out).
        {"stock", readTestData("hosts/default-stock.txt"), {}},
        {"comments only", readTestData("hosts/comments-only.txt"), {}},
        {"seven entries CRLF", readTestData("hosts/seven-entries.txt"), kSevenEntriesPreview},
        {"seven entries LF", withLF(readTestData("hosts/seven-entries.txt")), kSevenEntriesPreview},
        {"stock plus own entry",
         readTestData("hosts/default-stock.txt") + "10.1.2.3\tapi.corp.example\r\n",
         {"10.1.2.3\tapi.corp.example"}},
        {"no final line end",
         withoutFinalLineEnd("# c\r\n10.0.0.1 a\r\n10.0.0.2 b\r\n"),
         {"10.0.0.1 a", "10.0.0.2 b"}},
        // Bytes pass through; a lone carriage return inside a line stays.
        {"odd bytes",
         readTestData("hosts/odd-bytes.txt"),
         {"127.0.0.1 caf\xe9.local",
          "\xff\xfe"
          "10.0.0.1 odd",
          "10.0.0.2 a\rb"}},
        {"empty", "", {}},
        {"only line ends", "\r\n\n\r\n", {}},
        {"NUL bytes", std::string("10.0.0.1 a\0b\n", 13), {std::string("10.0.0.1 a\0b", 12)}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseHostsPreview(c.content), c.want) << c.name;
}

TEST(CollectHostsFileInfoAt, ReadsSizeAndPreview) {
    TempDir dir;
    const auto path = (dir.path() / "hosts").string();
    const std::string content = readTestData("hosts/seven-entries.txt");
    writeFileBytes(path, content);
    const HostsFileInfo info = collectHostsFileInfoAt(path);
    EXPECT_EQ(info.Path, path);
    EXPECT_EQ(info.SizeBytes, static_cast<int64_t>(content.size()));
    EXPECT_EQ(info.EntriesPreview, kSevenEntriesPreview);
}

TEST(CollectHostsFileInfoAt, CommentsOnlyGivesSizeAndNoPreview) {
    TempDir dir;
    const auto path = (dir.path() / "hosts").string();
    writeFileBytes(path, readTestData("hosts/default-stock.txt"));
    const HostsFileInfo info = collectHostsFileInfoAt(path);
    EXPECT_EQ(info.SizeBytes, 824);
    EXPECT_TRUE(info.EntriesPreview.empty());
}

TEST(CollectHostsFileInfoAt, AbsentFileIsOneErrorText) {
    TempDir dir;
    const auto path = (dir.path() / "etc" / "hosts").string();
    const HostsFileInfo info = collectHostsFileInfoAt(path);
    EXPECT_EQ(info.Path, path);
    EXPECT_EQ(info.SizeBytes, 0);
    ASSERT_EQ(info.EntriesPreview.size(), 1u);
    EXPECT_TRUE(info.EntriesPreview[0].starts_with("error: ")) << info.EntriesPreview[0];
}

TEST(CollectHostsFileInfoAt, UnreadableKeepsItsSize) {
    // A folder in place of the file: its status reads, its content does not.
    TempDir dir;
    const auto path = dir.path() / "hosts";
    std::filesystem::create_directory(path);
    const auto st = sys::statPath(path.string());
    const HostsFileInfo info = collectHostsFileInfoAt(path.string());
    EXPECT_EQ(info.SizeBytes, st.size);
    ASSERT_EQ(info.EntriesPreview.size(), 1u);
    EXPECT_TRUE(info.EntriesPreview[0].starts_with("error: ")) << info.EntriesPreview[0];
}

}  // namespace
}  // namespace velkaro
