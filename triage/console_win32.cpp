// Windows streams: a console gets UTF-16 through WriteConsoleW; a file or a
// pipe gets the UTF-8 bytes unchanged.
#include <algorithm>

#include "triage/console.h"
#include "util/win32_support.h"

namespace velkaro::triage {
namespace {

// GetConsoleMode fails for a file or a pipe, which is how redirected output is told apart from a
// console.
bool isConsole(HANDLE h) {
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

std::string write(HANDLE h, std::string_view text) {
    if (isConsole(h)) {
        // The whole text is converted before it is cut into chunks, so no cut can split a UTF-8
        // sequence. `n` counts UTF-16 units in this loop and bytes in the one below.
        std::wstring wide = win32::toWide(text);
        std::wstring_view rest = wide;
        while (!rest.empty()) {
            DWORD n = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 16384));
            if (!WriteConsoleW(h, rest.data(), chunk, &n, nullptr) || n == 0)
                return win32::errorMessage(GetLastError());
            rest.remove_prefix(n);
        }
        return {};
    }
    while (!text.empty()) {
        DWORD n = 0;
        // The minimum is taken as size_t before the cast, so a length beyond DWORD is not
        // truncated.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1 << 20));
        if (!WriteFile(h, text.data(), chunk, &n, nullptr) || n == 0)
            return win32::errorMessage(GetLastError());
        text.remove_prefix(n);
    }
    return {};
}

}  // namespace

bool stdoutIsTerminal() { return isConsole(GetStdHandle(STD_OUTPUT_HANDLE)); }

bool stderrIsTerminal() { return isConsole(GetStdHandle(STD_ERROR_HANDLE)); }

bool enableTerminalColour() {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // Fails when output is redirected, and colour is then refused.
    if (!GetConsoleMode(h, &mode)) return false;
    // Leaves the mode alone if the flag is already set; otherwise adds it and keeps the other
    // bits.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::string writeStdout(std::string_view text) {
    return write(GetStdHandle(STD_OUTPUT_HANDLE), text);
}

void writeStderr(std::string_view text) { write(GetStdHandle(STD_ERROR_HANDLE), text); }

}  // namespace velkaro::triage
