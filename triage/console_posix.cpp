// POSIX streams: bytes as they are.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "triage/console.h"

namespace velkaro::triage {
namespace {

// Loops because write may take only part of the text: if 4096 of 10000 bytes go out, the next call
// sends the other 5904.
std::string writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 sets no errno, so EIO stands in for it and the loop ends.
        if (n <= 0) return std::strerror(n < 0 ? errno : EIO);
        text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool enableTerminalColour() { return true; }

std::string writeStdout(std::string_view text) { return writeAll(STDOUT_FILENO, text); }

void writeStderr(std::string_view text) { writeAll(STDERR_FILENO, text); }

}  // namespace velkaro::triage
