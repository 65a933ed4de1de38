// Finding the program to run: the PATH search (with PATHEXT on Windows), the
// refusal of programs found through the working directory and of batch files,
// and the "exec: ..." texts. Pure functions over the environment and file
// predicates, so both platforms' rules are tested everywhere.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velkaro {

inline constexpr std::string_view kNotFoundReason = "executable file not found in %PATH%";
inline constexpr std::string_view kRelativeToCwdReason =
    "cannot run executable found relative to current directory";

/// What the search sees of the system.
struct ProgramSearchEnv {
    std::string path;     ///< value of PATH
    std::string pathext;  ///< value of PATHEXT (Windows rules only)
    /// True when `path` names a file this system can start (relative paths are
    /// taken from the working directory).
    std::function<bool(const std::string& path)> isProgram;
};

/// The outcome of a search: the file to start, or the error text for the result.
struct ProgramLookup {
    std::string path;
    std::string error;
};

/// The search with POSIX rules: ':'-separated PATH, empty entries skipped.
ProgramLookup findProgramPosix(std::string_view name, const ProgramSearchEnv& env);

/// The search with Windows rules: ';'-separated PATH (quotes around entries
/// dropped), PATHEXT tried when the name has no extension.
ProgramLookup findProgramWindows(std::string_view name, const ProgramSearchEnv& env);

/// True when the file a path names is a .bat or .cmd file, in any letter case,
/// also with the trailing dots, spaces or stream suffix Windows ignores.
bool isBatchFile(std::string_view path);

/// `s` in double quotes with backslash escapes for backslashes, quotes and
/// unprintable characters; bytes that are not UTF-8 as \xNN.
std::string quoteName(std::string_view s);

/// quoteName of `s` cut, when it is longer than `maxBytes`, to at most
/// `maxBytes` bytes that end in "...": the cut falls between characters (a
/// UTF-8 sequence, or one byte that is not part of one), never inside one.
std::string quoteNameCut(std::string_view s, size_t maxBytes);

/// "exec: " + quoteName(name) + ": " + reason.
std::string execErrorText(std::string_view name, std::string_view reason);

}  // namespace velkaro
