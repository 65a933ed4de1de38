// The command line and the list options: arguments cut at NUL bytes.
#include "app/options.h"
#include "fuzz_support.h"
#include "probes/probes.h"
#include "util/text.h"

using namespace velkaro;

// Parses the whole argument list as a command line and checks which texts go with each exit code.
// Each argument is then given on its own to the list, resolver and address parsers, whether or not
// the command line was accepted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    // splitAtNul gives one empty part for empty input, so without this test the case of no
    // arguments would never be tried.
    if (size > 0) args = fuzz::splitAtNul(fuzz::asText(data, size));

    const CommandLine cl = parseCommandLine(args);
    if (hasSlashHelp(args)) FUZZ_CHECK(cl.exitCode == 0, "slash help always shows the help");
    // An unset exit code means the program goes on to run; 0 and 2 end it here.
    if (!cl.exitCode) {
        FUZZ_CHECK(cl.stdoutText.empty() && cl.stderrText.empty(), "a run prints nothing here");
        if (cl.verbose) FUZZ_CHECK(toLower(cl.mode) == "monitor", cl.mode);
    } else if (*cl.exitCode == 0) {
        FUZZ_CHECK(cl.stdoutText == kHelpText && cl.stderrText.empty(), cl.stderrText);
    } else {
        FUZZ_CHECK(*cl.exitCode == 2, "exit code 0 or 2");
        FUZZ_CHECK(cl.stdoutText == kHelpText, "help after an error");
        const std::string& e = cl.stderrText;
        FUZZ_CHECK(!e.empty() && e.back() == '\n', e);
    }

    for (const auto& a : args) {
        for (const auto& item : parseList(a)) {
            FUZZ_CHECK(!item.empty(), a);
            FUZZ_CHECK(trimSpace(item) == item, item);
        }
        for (const auto& t : parseResolverTargets(a)) {
            FUZZ_CHECK(!t.Address.empty() && !t.ServerName.empty(), a);
            FUZZ_CHECK(trimSpace(t.Address) == t.Address, t.Address);
            FUZZ_CHECK(t.Address.find('=') == std::string::npos, t.Address);
        }
        const std::string ip = parseIP(a);
        // Reading an accepted address again must not change it.
        if (!ip.empty()) FUZZ_CHECK(parseIP(ip) == ip, a + " -> " + ip);
    }
    return 0;
}
