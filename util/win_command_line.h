// Windows command lines: a program receives one string and its C runtime
// splits it into arguments. These functions build that string so that the
// split gives back every argument exactly. Pure text functions, usable (and
// tested) on every platform; they work on UTF-8 because every character the
// rules care about is ASCII.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

/// One argument in the form the C runtime's splitting reads back unchanged:
/// as it is when it has no white space or quote and is not empty, else in
/// quotes with backslashes doubled where they come before a quote.
std::string quoteWindowsArg(std::string_view arg);

/// The program name as the first word of a command line. The runtime reads
/// that word without backslash escapes, so it is only put in quotes (and
/// cannot hold a quote, which no Windows file name does: any is dropped).
std::string quoteWindowsProgram(std::string_view program);

/// The whole command line: the program, then each argument, single spaces between.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace velkaro
