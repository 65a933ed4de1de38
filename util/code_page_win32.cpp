// Windows: the code page comes from the console, the conversion from the system.
#include <climits>

#include "util/code_page.h"
#include "util/win32_support.h"

namespace velkaro {

std::optional<std::string> decodeCodePage(std::string_view bytes, unsigned codePage) {
    if (bytes.empty()) return std::string();
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
    const int size = static_cast<int>(bytes.size());
    // Strict: a byte sequence the code page does not define (a double-byte
    // character cut in two) leaves the output as it is rather than guessed.
    // A few code pages take no flags at all.
    DWORD flags = MB_ERR_INVALID_CHARS;
    int n = MultiByteToWideChar(codePage, flags, bytes.data(), size, nullptr, 0);
    if (n <= 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        flags = 0;
        n = MultiByteToWideChar(codePage, flags, bytes.data(), size, nullptr, 0);
    }
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(codePage, flags, bytes.data(), size, wide.data(), n) != n)
        return std::nullopt;
    return win32::toUTF8(wide);
}

std::string toolOutputText(std::string bytes) {
    auto page = toolOutputCodePage(GetConsoleWindow() != nullptr, GetConsoleOutputCP(), GetOEMCP());
    if (!page) return bytes;
    return decodeToolOutput(std::move(bytes),
                            [&](std::string_view b) { return decodeCodePage(b, *page); });
}

}  // namespace velkaro
