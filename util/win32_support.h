// The one header every Win32 source file includes instead of <windows.h>:
// fixes the target Windows version for mingw-w64, trims the Windows headers,
// and holds the RAII handle template and the UTF-8 / UTF-16 conversions.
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

/// Owns one Win32 handle of the kind `Traits` describes and closes it once.
/// `Traits` gives the handle type (`Handle`), the value that means none
/// (`none()`), whether a value is a handle at all (`valid`) and how to close
/// one (`close`); it may carry state, such as a close call a test injects.
template <class Traits>
class Scoped {
  public:
    using Handle = typename Traits::Handle;

    Scoped() = default;
    explicit Scoped(Handle h, Traits traits = {}) : h_(h), traits_(traits) {}
    ~Scoped() { reset(); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    Scoped(Scoped&& o) noexcept : h_(o.release()), traits_(o.traits_) {}
    Scoped& operator=(Scoped&& o) noexcept {
        if (this != &o) {
            reset(o.release());
            traits_ = o.traits_;
        }
        return *this;
    }

    Handle get() const { return h_; }
    explicit operator bool() const { return traits_.valid(h_); }
    Handle release() {
        Handle h = h_;
        h_ = traits_.none();
        return h;
    }
    void reset(Handle h = Traits{}.none()) {
        if (traits_.valid(h_)) traits_.close(h_);
        h_ = h;
    }
    /// For a call that hands out a handle through a pointer; closes the one
    /// held before.
    Handle* put() {
        reset();
        return &h_;
    }

  private:
    Handle h_ = Traits{}.none();
    [[no_unique_address]] Traits traits_{};
};

/// Kernel objects: processes, threads, jobs, pipes, files, events, tokens.
/// Both null and INVALID_HANDLE_VALUE mean "none".
struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle none() { return nullptr; }
    static bool valid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(Handle h) { CloseHandle(h); }
};
using ScopedHandle = Scoped<KernelHandleTraits>;

/// Memory the system allocated with LocalAlloc (FormatMessage, security
/// descriptors).
template <class T>
struct LocalMemoryTraits {
    using Handle = T*;
    static Handle none() { return nullptr; }
    static bool valid(Handle p) { return p != nullptr; }
    static void close(Handle p) { LocalFree(const_cast<void*>(static_cast<const void*>(p))); }
};
template <class T>
using ScopedLocal = Scoped<LocalMemoryTraits<T>>;

/// Memory the system allocated with GlobalAlloc (WinHTTP's strings).
template <class T>
struct GlobalMemoryTraits {
    using Handle = T*;
    static Handle none() { return nullptr; }
    static bool valid(Handle p) { return p != nullptr; }
    static void close(Handle p) { GlobalFree(const_cast<void*>(static_cast<const void*>(p))); }
};
template <class T>
using ScopedGlobal = Scoped<GlobalMemoryTraits<T>>;

/// UTF-8 to UTF-16. Invalid UTF-8 sequences become U+FFFD.
std::wstring toWide(std::string_view utf8);

/// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string toUTF8(std::wstring_view wide);

/// The system's message text for a Win32 or HRESULT error code, without the
/// trailing line break; WinHTTP's own codes (12xxx) from a loaded winhttp.dll;
/// "error 0x..." when there is none.
std::string errorMessage(DWORD code);

/// The text of `code` in the message table of `module` (a DLL that describes
/// its own codes), without the trailing line break; empty when it has none.
std::string moduleMessage(DWORD code, HMODULE module);

}  // namespace velkaro::win32
