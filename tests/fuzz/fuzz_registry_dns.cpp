// The registry DNS reader on any `reg query ... /s` output.
#include "fuzz_support.h"
#include "netconfig/registry_dns.h"
#include "util/text.h"

using namespace velkaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    for (const RegistryDNS& r : parseRegistryDNS(text)) {
        // Every value and name is taken from the text itself.
        FUZZ_CHECK(text.find(r.Interface) != std::string_view::npos, r.Interface);
        for (const auto& list : {r.NameServer, r.DhcpNameServer})
            for (const auto& s : list) FUZZ_CHECK(!s.empty(), "empty server entry");
    }
    return 0;
}
