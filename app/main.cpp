// Entry points. Both hand UTF-8 arguments to the shared main; on Windows they
// arrive as UTF-16 and the standard streams are switched to binary so bytes
// pass unchanged (no console code-page conversion, no LF to CR LF).
#include <iostream>
#include <string>
#include <vector>

#include "app/driver.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "util/win32_support.h"

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(velkaro::win32::toUTF8(argv[i]));
    return velkaro::velkarodiagMain(args, std::cout, std::cerr);
}
#else
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return velkaro::velkarodiagMain(args, std::cout, std::cerr);
}
#endif
