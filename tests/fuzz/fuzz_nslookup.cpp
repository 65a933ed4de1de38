// The nslookup reader on any output: standard output, a NUL, standard error,
// a NUL, then "0" for a run that exited 0.
#include "fuzz_support.h"
#include "probes/nslookup.h"
#include "util/text.h"

using namespace velkaro;

// Builds a run from the input and reads it twice, once with parseIPsFromNslookup and once with
// nslookupResult, so the full result can be held against the bare address list.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzz::splitAtNul(fuzz::asText(data, size));
    CommandResult run;
    run.Stdout = fuzz::part(parts, 0);
    run.Stderr = fuzz::part(parts, 1);
    // A missing third part is empty, so it counts as a failed run.
    run.Success = fuzz::part(parts, 2) == "0";
    run.ExitCode = run.Success ? 0 : 1;
    if (!run.Success) run.Error = "exit status 1";

    const auto ips = parseIPsFromNslookup(run.Stdout, "name.test");
    for (size_t i = 0; i < ips.size(); ++i) {
        FUZZ_CHECK(parseIP(ips[i]) == ips[i], ips[i]);
        for (size_t j = 0; j < i; ++j) FUZZ_CHECK(ips[i] != ips[j], "duplicate " + ips[i]);
    }
    FUZZ_CHECK(!nslookupFailureText(run.Stdout, run.Stderr).empty(), "empty failure text");

    const DNSTestResult r = nslookupResult("name.test", "127.0.0.1", run);
    // A run that exited 0 but gave no address is still a failure, and the next checks tie an error
    // text to exactly that outcome.
    FUZZ_CHECK(r.Success == (run.Success && !ips.empty()), "success only with an answer");
    FUZZ_CHECK(r.IPs == ips, "addresses as read");
    FUZZ_CHECK(r.Success == r.Error.empty(), r.Error);
    return 0;
}
