#include <cstdio>

#include "util/win32_support.h"

namespace velkaro::win32 {

namespace {

// WinHTTP's own error codes; their texts are in winhttp.dll, not the system's.
constexpr DWORD kWinHTTPErrorFirst = 12000;
constexpr DWORD kWinHTTPErrorLast = 12999;

// The text of `code` from the message table of `module`, or of the system
// when `module` is null; empty when there is none.
std::string formatMessage(DWORD code, HMODULE module) {
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                  (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    wchar_t* raw = nullptr;
    DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    ScopedLocal<wchar_t> buf(raw);
    if (n == 0 || !buf) return {};
    std::string msg = toUTF8(std::wstring_view(buf.get(), n));
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' '))
        msg.pop_back();
    return msg;
}

}  // namespace

std::wstring toWide(std::string_view utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string toUTF8(std::wstring_view wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::string moduleMessage(DWORD code, HMODULE module) {
    return module ? formatMessage(code, module) : std::string();
}

std::string errorMessage(DWORD code) {
    std::string msg;
    // Only a winhttp.dll already loaded (by the call that failed) is asked;
    // none is ever loaded here from a search path.
    if (code >= kWinHTTPErrorFirst && code <= kWinHTTPErrorLast) {
        msg = moduleMessage(code, GetModuleHandleW(L"winhttp.dll"));
    }
    if (msg.empty()) msg = formatMessage(code, nullptr);
    if (msg.empty()) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "error 0x%08lx", static_cast<unsigned long>(code));
        msg = hex;
    }
    return msg;
}

}  // namespace velkaro::win32
