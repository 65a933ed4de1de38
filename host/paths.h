// Lexical path joining by the rules of each platform, so both are testable
// everywhere. Nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>

namespace velkaro {

/// Joins with "/" and cleans: repeated separators become one, "." elements
/// go, ".." removes the element before it; an empty result is ".". An empty
/// `dir` gives `name` cleaned; both empty give "".
std::string joinPosixPath(std::string_view dir, std::string_view name);

/// The same with "\\" (either slash is read as a separator). A drive ("C:")
/// or UNC share ("\\\\server\\share") prefix is kept as it is; a bare drive is
/// joined without a separator ("C:" + "x" is "C:x", relative to that drive).
std::string joinWindowsPath(std::string_view dir, std::string_view name);

/// Lexical cleaning with POSIX rules.
std::string cleanPosixPath(std::string_view path);

/// Lexical cleaning with Windows rules.
std::string cleanWindowsPath(std::string_view path);

}  // namespace velkaro
