// POSIX answers for the native development build; it reports its own
// platform the way the Windows build reports "windows" / "amd64".
#include "host/platform.h"

namespace velkaro {

std::string hostsFilePath() { return "/etc/hosts"; }

std::string buildOS() {
#if defined(__APPLE__)
    return "darwin";
#elif defined(__FreeBSD__)
    return "freebsd";
#else
    return "linux";
#endif
}

std::string buildArch() {
#if defined(__x86_64__)
    return "amd64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "386";
#elif defined(__arm__)
    return "arm";
#else
    return "unknown";
#endif
}

}  // namespace velkaro
