// A stand-in for the Windows tools in tests and local runs, so that nothing
// is ever pinged or looked up off this machine. Copied under the names of the
// real tools. It prints the file NAME.out beside it (NAME being its own name
// without extension) when there is one, else a line naming itself followed by
// each argument on a line of its own (so that an argument split in two shows),
// and exits with the number in NAME.rc (default 0). With a file NAME.wait it
// first waits that many milliseconds, as a tool does whose packets are dropped.
// With a file NAME.flood it writes that file's bytes over and over without
// end, as a tool gone wrong does (for runs that must stay within their memory).
// NAME.ARG.out and NAME.ARG.rc, ARG being its last argument, take precedence:
// one ping can answer for one address and fail for another. When a file
// cwd.log is beside it, it first adds a line to it: NAME, a tab and the
// working directory it was started in.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// The program's own path: argv[0] may be a bare name, depending on who started it.
std::string selfPath(const char* argv0) {
#ifdef _WIN32
    char buf[32768];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n > 0 && n < sizeof buf) return std::string(buf, n);
#else
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n > 0 && static_cast<size_t>(n) < sizeof buf)
        return std::string(buf, static_cast<size_t>(n));
#endif
    return argv0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::string self = selfPath(argv[0]);
    std::string stem = self;
    auto dot = stem.find_last_of('.');
    auto sep = stem.find_last_of("/\\");
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) stem.resize(dot);

    const std::string folder = sep == std::string::npos ? std::string() : self.substr(0, sep + 1);
    if (std::ifstream(folder + "cwd.log")) {
        std::error_code ec;
        const std::string name = sep == std::string::npos ? stem : stem.substr(sep + 1);
        std::ofstream(folder + "cwd.log", std::ios::app)
            << name << '\t' << std::filesystem::current_path(ec).string() << '\n';
    }

    long waitMs = 0;
    if (std::ifstream wait(stem + ".wait"); wait && (wait >> waitMs) && waitMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));

    if (std::ifstream flood(stem + ".flood", std::ios::binary); flood) {
        std::string piece((std::istreambuf_iterator<char>(flood)),
                          std::istreambuf_iterator<char>());
        if (piece.empty()) piece = "\n";
        std::string chunk;
        while (chunk.size() < 65536) chunk += piece;
        while (std::fwrite(chunk.data(), 1, chunk.size(), stdout) == chunk.size()) {
        }
        return 1;
    }

    // The answer for this last argument, else the tool's own.
    auto answerFile = [&](const char* ext) {
        if (argc > 1) {
            std::string own = stem + "." + argv[argc - 1] + ext;
            if (std::ifstream(own)) return own;
        }
        return stem + ext;
    };

    std::ifstream canned(answerFile(".out"), std::ios::binary);
    if (canned) {
        std::string text((std::istreambuf_iterator<char>(canned)),
                         std::istreambuf_iterator<char>());
        std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
        std::string name = sep == std::string::npos ? stem : stem.substr(sep + 1);
        std::printf("fake %s\n", name.c_str());
        for (int i = 1; i < argc; ++i) std::printf("%s\n", argv[i]);
    }
    int rc = 0;
    std::ifstream code(answerFile(".rc"));
    if (code) code >> rc;
    return rc;
}
