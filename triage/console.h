// The standard streams of velkarotriage: whether they are a terminal, colour
// on it, and writing text. One file per platform (console_posix.cpp,
// console_win32.cpp): a Windows console is written in UTF-16, so that any
// text shows as it is whatever the console's code page.
#pragma once

#include <string>
#include <string_view>

namespace velkaro::triage {

/// True when standard output is a terminal (a console on Windows).
bool stdoutIsTerminal();

/// True when standard error is a terminal (a console on Windows).
bool stderrIsTerminal();

/// Lets the terminal show ANSI colour sequences; false when it cannot.
bool enableTerminalColour();

/// Writes all of `text` to standard output and flushes it; the error text,
/// or empty text on success.
std::string writeStdout(std::string_view text);

/// Writes `text` to standard error, as well as it can.
void writeStderr(std::string_view text);

}  // namespace velkaro::triage
