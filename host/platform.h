// What differs between the Windows build and the native development build:
// the fixed hosts-file path and the build's platform texts.
// platform_win32.cpp / platform_posix.cpp hold one answer each.
#pragma once

#include <string>

namespace velkaro {

/// The hosts file the snapshot reads.
std::string hostsFilePath();

/// Operating-system name of the build ("windows" in the Windows build).
std::string buildOS();

/// Processor architecture of the build ("amd64" for x86-64).
std::string buildArch();

}  // namespace velkaro
