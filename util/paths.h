// Lexical path handling by the rules of either platform, so both can be
// tested everywhere. Nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>

namespace velkaro {

/// Which lexical path rules apply. Windows: "\" and "/" separate, drive
/// letters and UNC volumes, and a cleaned path uses "\" throughout. POSIX:
/// "/" only.
enum class PathStyle { windows, posix };

/// The path rules of the platform the program runs on (paths_posix.cpp,
/// paths_win32.cpp).
PathStyle nativePathStyle();

/// The separator a cleaned or joined path uses.
char pathSeparator(PathStyle style);

/// Length of the leading volume name: "C:" or "\\host\share" (either
/// separator; also the device forms "\\.\X" and "\\?\X"). Always 0 for POSIX.
size_t volumeNameLength(std::string_view path, PathStyle style);

/// `path` lexically cleaned: "." elements and doubled separators removed,
/// ".." folded where it can be; "." for an empty result. Windows style keeps
/// the volume and turns every "/" into "\".
std::string cleanPath(std::string_view path, PathStyle style);

/// `name` joined to `dir` with the style's separator, then cleaned. An empty
/// `dir` gives `name` cleaned, an empty `name` gives `dir` cleaned; both
/// empty give "". A bare Windows drive is joined without a separator ("C:" +
/// "x" is "C:x", relative to that drive's current folder).
std::string joinPath(std::string_view dir, std::string_view name, PathStyle style);

/// The last element, ignoring trailing separators and the volume name; a lone
/// separator when nothing else is left, "." for an empty path.
std::string lastPathElement(std::string_view path, PathStyle style);

/// Everything but the last element, cleaned; "." when there is no directory
/// part. A UNC share is a directory itself.
std::string pathDirectory(std::string_view path, PathStyle style);

/// From the last dot of the last element to the end; empty without a dot.
std::string pathExtension(std::string_view path, PathStyle style);

}  // namespace velkaro
