// Windows entry point: the arguments arrive as UTF-16 and are handed on as UTF-8.
#include <string>
#include <vector>

#include "triage/cli.h"
#include "util/win32_support.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(velkaro::win32::toUTF8(argv[i]));
    return velkaro::triage::triageMain(args);
}
