// Windows answers. The hosts path is fixed rather than derived from the
// system folder, so a moved Windows folder still shows the usual path.
#include "host/platform.h"
#include "util/win32_support.h"

namespace velkaro {

std::string hostsFilePath() { return "C:\\Windows\\System32\\drivers\\etc\\hosts"; }

std::string buildOS() { return "windows"; }

std::string buildArch() {
#if defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#elif defined(__x86_64__) || defined(_M_X64)
    return "amd64";
#else
    return "386";
#endif
}

}  // namespace velkaro
