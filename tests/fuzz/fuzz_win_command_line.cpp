// Windows command-line quoting: any program name and arguments (cut at NUL
// bytes), quoted into one line, split back as the C runtime does, must give
// the same arguments.
#include "crt_split.h"
#include "fuzz_support.h"
#include "util/win_command_line.h"

using namespace velkaro;

using test::splitLikeCRT;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts = fuzz::splitAtNul(fuzz::asText(data, size));
    std::string program = parts.front();
    std::vector<std::string> args(parts.begin() + 1, parts.end());

    for (const auto& a : args) {
        const auto back = splitLikeCRT("p " + quoteWindowsArg(a));
        FUZZ_CHECK(back.size() == 2 && back[1] == a, a);
    }
    const auto back = splitLikeCRT(windowsCommandLine(program, args));
    FUZZ_CHECK(back.size() == args.size() + 1, windowsCommandLine(program, args));
    for (size_t i = 0; i < args.size(); ++i)
        FUZZ_CHECK(back[i + 1] == args[i], windowsCommandLine(program, args));
    // A program name holds no quote; the rest of it comes back whole.
    std::string noQuotes;
    for (char c : program)
        if (c != '"') noQuotes += c;
    FUZZ_CHECK(back[0] == noQuotes, program);
    return 0;
}
