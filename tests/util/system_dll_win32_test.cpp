#include <gtest/gtest.h>

#include "util/system_dll.h"
#include "util/win32_support.h"

namespace velkaro::win32 {
namespace {

std::wstring systemFolder() {
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    return std::wstring(dir, n);
}

TEST(SystemDLL, LoadsFromTheSystemFolderAndKeepsItLoaded) {
    for (const char* name : {"iphlpapi.dll", "winhttp.dll", "secur32.dll", "crypt32.dll"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(systemDLLError(name), "");
        HMODULE loaded = GetModuleHandleW(toWide(name).c_str());
        ASSERT_NE(loaded, nullptr);
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(loaded, path, MAX_PATH);
        const std::wstring dir = systemFolder() + L"\\";
        EXPECT_EQ(_wcsnicmp(path, dir.c_str(), dir.size()), 0) << toUTF8(std::wstring(path, n));
    }
}

TEST(SystemDLL, AMissingDLLIsErrorText) {
    const std::string err = systemDLLError("velkaro-not-a-system.dll");
    const std::string prefix = "cannot load velkaro-not-a-system.dll from the system folder: ";
    ASSERT_EQ(err.rfind(prefix, 0), 0u) << err;
    EXPECT_GT(err.size(), prefix.size()) << err;
}

}  // namespace
}  // namespace velkaro::win32
