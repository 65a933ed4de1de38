#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <cstdlib>
#include <new>

#include "util/win32_support.h"
#else
#include <unistd.h>
#endif

#ifdef _WIN32
namespace {
// Allocations left before `new` fails on this thread; -1: it never does.
thread_local int allocationsLeft = -1;

void* allocate(std::size_t n) {
    if (allocationsLeft == 0) throw std::bad_alloc();
    if (allocationsLeft > 0) --allocationsLeft;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

velkaro::test::FailAllocationsAfter::FailAllocationsAfter(int n) { allocationsLeft = n; }
velkaro::test::FailAllocationsAfter::~FailAllocationsAfter() { allocationsLeft = -1; }
#endif

namespace velkaro::test {

std::filesystem::path testdataPath(const std::string& relative) {
    return std::filesystem::path(VELKARO_TESTDATA_DIR) / relative;
}

std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readTestData(const std::string& relative) {
    auto path = testdataPath(relative);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        ADD_FAILURE() << "missing fixture " << path;
        return {};
    }
    return readFileBytes(path);
}

void writeFileBytes(const std::filesystem::path& path, const std::string& data) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto name = "velkaro-test-" + std::to_string(rd()) + "-" + std::to_string(counter++);
        std::error_code ec;
        if (std::filesystem::create_directory(base / name, ec)) {
            path_ = base / name;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void installFakeTool(const std::filesystem::path& dir, const std::string& name,
                     const std::string& stdoutText, int exitCode) {
    std::filesystem::path src(VELKARO_FAKE_TOOL_PATH);
    auto exe = dir / (name + src.extension().string());
    std::error_code ec;
    std::filesystem::copy_file(src, exe, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) ADD_FAILURE() << "cannot copy the fake tool to " << exe << ": " << ec.message();
    writeFileBytes(dir / (name + ".out"), stdoutText);
    writeFileBytes(dir / (name + ".rc"), std::to_string(exitCode));
}

std::filesystem::path binaryPath() { return std::filesystem::path(VELKARO_BINARY_PATH); }

std::filesystem::path selfPath() {
#ifdef _WIN32
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    return std::filesystem::path(std::wstring(buf, n));
#else
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
}

}  // namespace velkaro::test

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--child") return velkaro::test::childMain(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
