// The loopback :53 readers on any netstat text, a NUL, then any tasklist
// CSV text, a NUL, then the agent's process name.
#include "fuzz_support.h"
#include "probes/listeners.h"

using namespace velkaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parts = fuzz::splitAtNul(fuzz::asText(data, size));
    auto listeners = parseLoopback53Listeners(fuzz::part(parts, 0));
    for (const PortBinding& b : listeners) FUZZ_CHECK(isLoopback53(b.LocalAddress), b.LocalAddress);
    const PIDNameMap names = parsePIDNameMap(fuzz::part(parts, 1));
    const size_t count = listeners.size();
    nameListeners(listeners, names, fuzz::part(parts, 2));
    FUZZ_CHECK(listeners.size() == count, "naming keeps every listener");
    for (const PortBinding& b : listeners) {
        auto it = names.find(b.PID);
        if (it != names.end()) FUZZ_CHECK(b.ProcessName == it->second, b.ProcessName);
    }
    for (const auto& field : parseCSVLine(fuzz::part(parts, 1)))
        FUZZ_CHECK(field.find('"') == std::string::npos, field);
    parsePID(fuzz::part(parts, 2));
    return 0;
}
