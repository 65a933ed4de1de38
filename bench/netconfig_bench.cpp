// The ipconfig readers on large synthetic `ipconfig /all` texts (hundreds to
// thousands of adapters). Cost should grow linearly with the text: compare
// the bytes-per-second figures across sizes, or the fitted complexity.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "netconfig/adapter_dns.h"
#include "netconfig/adapters.h"
#include "netconfig/dns_suffixes.h"
#include "netconfig/gateway.h"
#include "netconfig/ipconfig.h"

namespace velkaro {
namespace {

/// About `bytes` of ipconfig text; only the last adapter has a gateway, so the
/// gateway search reads the whole text.
std::string syntheticIPConfig(std::size_t bytes) {
    std::string text =
        "\r\nWindows IP Configuration\r\n\r\n"
        "   Host Name . . . . . . . . . . . . : BENCH\r\n"
        "   Primary Dns Suffix  . . . . . . . : corp.example.com\r\n"
        "   DNS Suffix Search List. . . . . . : corp.example.com\r\n"
        "                                       lab.corp.example.com\r\n\r\n";
    for (int i = 0; text.size() < bytes; ++i) {
        std::string n = std::to_string(i);
        std::string octet = std::to_string(i % 250 + 1);
        text +=
            (i % 7 == 0 ? "Unknown adapter VPN " : "Ethernet adapter Ethernet ") + n + ":\r\n\r\n";
        if (i % 3 == 0) text += "   Media State . . . . . . . . . . . : Media disconnected\r\n";
        text += "   Connection-specific DNS Suffix  . : site" + n + ".example.com\r\n";
        text += i % 5 == 0
                    ? "   Description . . . . . . . . . . . : Hyper-V Virtual Ethernet Adapter #" +
                          n + "\r\n"
                    : "   Description . . . . . . . . . . . : Gigabit Network Connection #" + n +
                          "\r\n";
        text +=
            "   Physical Address. . . . . . . . . : 00-15-5D-AA-BB-CC\r\n"
            "   DHCP Enabled. . . . . . . . . . . : Yes\r\n"
            "   Autoconfiguration Enabled . . . . : Yes\r\n"
            "   Link-local IPv6 Address . . . . . : fe80::1c2d:3e4f:5a6b:7c8d%7(Preferred)\r\n";
        text += "   IPv4 Address. . . . . . . . . . . : 10.1." + octet + ".20(Preferred)\r\n";
        text +=
            "   Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n"
            "   Lease Obtained. . . . . . . . . . : Monday, 24 November 2025 08:12:21\r\n"
            "   Default Gateway . . . . . . . . . :\r\n";
        text += "   DHCP Server . . . . . . . . . . . : 10.1." + octet + ".1\r\n";
        text += "   DNS Servers . . . . . . . . . . . : 10.1." + octet + ".53\r\n";
        text += "                                       2001:db8::" + octet +
                "\r\n"
                "                                       fe80::53%7\r\n"
                "   NetBIOS over Tcpip. . . . . . . . : Enabled\r\n\r\n";
    }
    text += "Ethernet adapter Last:\r\n\r\n   Default Gateway . . . . . . . . . : 10.255.0.1\r\n";
    return text;
}

const std::string& textOf(std::size_t megabytes) {
    static std::vector<std::string> cache(17);
    if (cache[megabytes].empty()) cache[megabytes] = syntheticIPConfig(megabytes << 20);
    return cache[megabytes];
}

template <typename Reader>
void runReader(benchmark::State& state, Reader reader) {
    const std::string& text = textOf(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) reader(text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(static_cast<int64_t>(text.size()));
}

void BM_ParseDNSSuffixes(benchmark::State& state) {
    runReader(state, [](const std::string& t) { benchmark::DoNotOptimize(parseDNSSuffixes(t)); });
}

void BM_ParseAdapterDNS(benchmark::State& state) {
    runReader(state, [](const std::string& t) {
        auto adapters = parseAdapterDNS(t);
        markDifferentFromPrimary(adapters);
        benchmark::DoNotOptimize(adapters);
    });
}

void BM_ClassifyAdapters(benchmark::State& state) {
    runReader(state, [](const std::string& t) {
        benchmark::DoNotOptimize(classifyAdaptersFromIPConfig(splitIPConfigLines(t)));
    });
}

void BM_ParseDefaultGateway(benchmark::State& state) {
    runReader(state,
              [](const std::string& t) { benchmark::DoNotOptimize(parseDefaultGateway(t)); });
}

void BM_WholeStage(benchmark::State& state) {
    runReader(state, [](const std::string& t) {
        NetworkDiagnostics net;
        CommandResult r;
        r.Stdout = t;
        applyIPConfigResult(net, r);
        benchmark::DoNotOptimize(net);
    });
}

#define IPCONFIG_SIZES \
    RangeMultiplier(2)->Range(1, 16)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)

BENCHMARK(BM_ParseDNSSuffixes)->IPCONFIG_SIZES;
BENCHMARK(BM_ParseAdapterDNS)->IPCONFIG_SIZES;
BENCHMARK(BM_ClassifyAdapters)->IPCONFIG_SIZES;
BENCHMARK(BM_ParseDefaultGateway)->IPCONFIG_SIZES;
BENCHMARK(BM_WholeStage)->IPCONFIG_SIZES;

}  // namespace
}  // namespace velkaro

BENCHMARK_MAIN();
