// Rendering cost of the report writer on large tool output: an ipconfig_raw
// text and its ipconfig_lines, about 1, 4 and 16 MB each. Throughput in
// MB/s should stay flat as the size grows (cost linear in the text size).
#include <benchmark/benchmark.h>

#include <string>

#include "report/yaml_writer.h"

namespace velkaro {
namespace {

// One adapter section in the shape `ipconfig /all` prints it.
constexpr const char* kAdapter =
    "Ethernet adapter Ethernet:\r\n"
    "\r\n"
    "   Connection-specific DNS Suffix  . : corp.example\r\n"
    "   Description . . . . . . . . . . . : Intel(R) Ethernet Connection (7) I219-V\r\n"
    "   Physical Address. . . . . . . . . : 00-1A-2B-3C-4D-5E\r\n"
    "   DHCP Enabled. . . . . . . . . . . : Yes\r\n"
    "   Autoconfiguration Enabled . . . . : Yes\r\n"
    "   Link-local IPv6 Address . . . . . : fe80::1c2d:3e4f:5a6b:7c8d%12(Preferred) \r\n"
    "   IPv4 Address. . . . . . . . . . . : 192.168.1.23(Preferred) \r\n"
    "   Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n"
    "   Lease Obtained. . . . . . . . . . : Monday, 14 December 2026 08:12:21\r\n"
    "   Default Gateway . . . . . . . . . : 192.168.1.1\r\n"
    "   DHCP Server . . . . . . . . . . . : 192.168.1.1\r\n"
    "   DNS Servers . . . . . . . . . . . : 192.168.1.1\r\n"
    "                                       8.8.8.8\r\n"
    "   NetBIOS over Tcpip. . . . . . . . : Enabled\r\n"
    "\r\n";

Diagnostics reportWithIPConfig(size_t bytes, bool legacyCodePage) {
    Diagnostics d;
    d.Version = "1.05";
    std::string& raw = d.Network.IPConfigRaw;
    while (raw.size() < bytes / 2) raw += kAdapter;
    // A description in a legacy code page makes the whole text !!binary.
    if (legacyCodePage)
        raw +=
            "   Description . . . . . . . . . . . : Netzwerkbr\xFC"
            "cke\r\n";
    size_t start = 0;
    for (size_t end; (end = raw.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = raw.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        d.Network.IPConfigLines.push_back(std::move(line));
    }
    return d;
}

size_t textBytes(const Diagnostics& d) {
    size_t n = d.Network.IPConfigRaw.size();
    for (const auto& l : d.Network.IPConfigLines) n += l.size();
    return n;
}

void run(benchmark::State& state, bool legacyCodePage, bool spaced) {
    Diagnostics d = reportWithIPConfig(static_cast<size_t>(state.range(0)) << 20, legacyCodePage);
    for (auto _ : state) {
        std::string out = renderYAML(d);
        if (spaced) out = formatYAMLWithSpacing(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * textBytes(d)));
    state.counters["text_MB"] = static_cast<double>(textBytes(d)) / (1 << 20);
}

void BM_RenderAndSpace(benchmark::State& state) { run(state, false, true); }
void BM_Render(benchmark::State& state) { run(state, false, false); }
void BM_RenderAndSpaceLegacyCodePage(benchmark::State& state) { run(state, true, true); }

BENCHMARK(BM_RenderAndSpace)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderAndSpaceLegacyCodePage)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velkaro

BENCHMARK_MAIN();
