// The ipconfig stage on any output: standard output, a NUL, standard error.
#include "fuzz_support.h"
#include "netconfig/gateway.h"
#include "netconfig/ipconfig.h"
#include "report/records.h"
#include "util/text.h"

using namespace velkaro;

// Puts one output, marked as a successful run, through applyIPConfigResult and compares the record
// it fills with the text it came from. The same text then goes to parseDefaultGateway, which may
// find nothing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzz::splitAtNul(fuzz::asText(data, size));
    CommandResult run;
    run.Stdout = fuzz::part(parts, 0);
    run.Stderr = fuzz::part(parts, 1);
    run.Success = true;

    NetworkDiagnostics net;
    applyIPConfigResult(net, run);
    const std::string& raw = run.Stdout.empty() ? run.Stderr : run.Stdout;
    FUZZ_CHECK(net.IPConfigRaw == raw, "raw text is the output");
    if (!raw.empty()) {
        // The lines are the raw text with CR LF made LF, cut at every LF.
        std::string joined;
        // The LF goes between lines, not after each, so a text ending in LF must have an empty
        // last line: "a\n" is "a" and "".
        for (size_t i = 0; i < net.IPConfigLines.size(); ++i) {
            if (i > 0) joined += '\n';
            joined += net.IPConfigLines[i];
        }
        std::string want;
        for (size_t i = 0; i < raw.size(); ++i) {
            // Only a CR directly before an LF is dropped: "a\r\r\nb" becomes "a\r\nb", and a lone
            // CR stays.
            if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
            want += raw[i];
        }
        FUZZ_CHECK(joined == want, "lines joined give the text back");
    }
    for (const auto& a : net.Adapters)
        for (const auto& s : a.DNSServers) FUZZ_CHECK(parseIP(s) == s, s);

    const std::string gw = parseDefaultGateway(raw);
    if (!gw.empty()) {
        FUZZ_CHECK(parseIP(gw) == gw, gw);
        const IPCategory cat = ipCategory(gw);
        FUZZ_CHECK(!cat.isLoopback && !cat.isUnspecified, gw);
    }
    return 0;
}
