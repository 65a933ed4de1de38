// Helpers shared by every test program: fixture files, temporary folders and
// running the built program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velkaro::test {

/// Path of a file under tests/testdata.
std::filesystem::path testdataPath(const std::string& relative);

/// The bytes of a file under tests/testdata, unchanged (CR LF kept).
std::string readTestData(const std::string& relative);

/// Reads any file whole, as bytes; empty when it cannot be read.
std::string readFileBytes(const std::filesystem::path& path);

/// Writes bytes to a file, creating parent folders.
void writeFileBytes(const std::filesystem::path& path, const std::string& data);

/// A fresh folder under the system temp folder, removed with everything in it
/// when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

/// Path of the built velkarodiag program.
std::filesystem::path binaryPath();

/// Puts a stand-in for the tool `name` into `dir` (with the platform's
/// executable suffix): it prints `stdoutText` and exits with `exitCode`.
void installFakeTool(const std::filesystem::path& dir, const std::string& name,
                     const std::string& stdoutText, int exitCode = 0);

/// Path of the running test program (argv[0] resolved), for tests that start
/// the test program itself as a child.
std::filesystem::path selfPath();

#ifdef _WIN32
/// While it lives, `new` on this thread fails with std::bad_alloc once `n`
/// more allocations have succeeded (the Windows test programs have their own
/// `new`, which counts).
class FailAllocationsAfter {
  public:
    explicit FailAllocationsAfter(int n);
    ~FailAllocationsAfter();
    FailAllocationsAfter(const FailAllocationsAfter&) = delete;
    FailAllocationsAfter& operator=(const FailAllocationsAfter&) = delete;
};
#endif

}  // namespace velkaro::test

namespace velkaro::test {

/// Child mode of every test program: when started as `TESTPROG --child ...`,
/// the test program acts as a scripted child (see child_mode.cpp) instead of
/// running tests. Returns its exit code.
int childMain(int argc, char** argv);

}  // namespace velkaro::test
