// The one header every Win32 source file includes instead of <windows.h>:
// fixes the target Windows version for mingw-w64, trims the Windows headers,
// and holds the RAII handle and the UTF-8 / UTF-16 conversions.
#pragma once

#ifndef _WIN32
#error "win32_support.h is for Windows builds only"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#endif

// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <string>
#include <string_view>

namespace velkaro::win32 {

/// Owns a HANDLE and closes it once. Both null and INVALID_HANDLE_VALUE mean "none".
class ScopedHandle {
  public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE h) : h_(h) {}
    ~ScopedHandle() { reset(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& o) noexcept : h_(o.release()) {}
    ScopedHandle& operator=(ScopedHandle&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(HANDLE h = nullptr) {
        if (*this) CloseHandle(h_);
        h_ = h;
    }

  private:
    HANDLE h_ = nullptr;
};

/// UTF-8 to UTF-16. Invalid UTF-8 sequences become U+FFFD.
std::wstring toWide(std::string_view utf8);

/// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string toUTF8(std::wstring_view wide);

/// The system's message text for a Win32 or HRESULT error code, without the
/// trailing line break; "error 0x..." when the system has none.
std::string errorMessage(DWORD code);

}  // namespace velkaro::win32
