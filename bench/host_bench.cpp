// Readers of the host stage on large inputs: a blocklist-sized hosts file, a
// long registry listing, credential masking over it.
#include <benchmark/benchmark.h>

#include <string>

#include "host/hosts_file.h"
#include "host/proxy.h"

namespace {

using namespace velkaro;

/// `comments` comment lines, then `entries` entry lines, CR LF ended.
std::string hostsText(int comments, int entries) {
    std::string s;
    for (int i = 0; i < comments; ++i)
        s += "# blocked tracker list, section " + std::to_string(i) + "\r\n";
    for (int i = 0; i < entries; ++i) s += "0.0.0.0 ads" + std::to_string(i) + ".example.com\r\n";
    return s;
}

std::string regText(int values) {
    std::string s =
        "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
        "Settings\r\n";
    for (int i = 0; i < values; ++i)
        s += "    Value" + std::to_string(i) + "    REG_SZ    http://user:secret@proxy" +
             std::to_string(i) + ".corp.example:3128;<local>\r\n";
    s += "    ProxyEnable    REG_DWORD    0x1\r\n    ProxyServer    REG_SZ    proxy:8080\r\n";
    return s;
}

void BM_HostsPreview_EntriesFirst(benchmark::State& state) {
    const std::string text = hostsText(0, static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(parseHostsPreview(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_HostsPreview_EntriesFirst)->Arg(200000);

void BM_HostsPreview_LongCommentHeader(benchmark::State& state) {
    const std::string text = hostsText(static_cast<int>(state.range(0)), 5);
    for (auto _ : state) benchmark::DoNotOptimize(parseHostsPreview(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_HostsPreview_LongCommentHeader)->Arg(200000);

void BM_ReadWinINETProxy(benchmark::State& state) {
    CommandResult run;
    run.Success = true;
    run.Stdout = regText(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(readWinINETProxy(run));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(run.Stdout.size()));
}
BENCHMARK(BM_ReadWinINETProxy)->Arg(20000);

void BM_RedactProxyCredentials(benchmark::State& state) {
    const std::string text = regText(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(redactProxyCredentials(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RedactProxyCredentials)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
