// The netstat and tasklist readers on large tables: the cost should grow
// linearly with the number of rows (benchmark's BigO fit reports it).
#include <benchmark/benchmark.h>

#include <string>

#include "probes/listeners.h"

namespace {

// `sockets` rows in netstat's layout, TCP first then UDP, one in fifty on a
// loopback :53 address.
std::string netstatTable(int sockets) {
    std::string text =
        "\r\nActive Connections\r\n\r\n"
        "  Proto  Local Address          Foreign Address        State           PID\r\n";
    for (int i = 0; i < sockets; ++i) {
        bool tcp = i < sockets / 2;
        std::string pid = std::to_string(1000 + i % 5000);
        std::string local = i % 50 == 0 ? "127.0.0." + std::to_string(1 + i % 200) + ":53"
                                        : "10.0." + std::to_string(i % 250) +
                                              ".7:" + std::to_string(1024 + i % 60000);
        if (tcp) {
            const char* state = i % 3 == 0 ? "LISTENING" : "ESTABLISHED";
            text += "  TCP    " + local + "    10.1.2.3:443    " + state + "     " + pid + "\r\n";
        } else {
            text +=
                "  UDP    " + local + "    *:*                                    " + pid + "\r\n";
        }
    }
    return text;
}

// `processes` rows of `tasklist /FO CSV /NH`.
std::string tasklistCSV(int processes) {
    std::string text = "\r\n";
    for (int i = 0; i < processes; ++i) {
        text += "\"process" + std::to_string(i) + ".exe\",\"" + std::to_string(1000 + i) +
                "\",\"Services\",\"0\",\"" + std::to_string(i % 900 + 1) + ",345 K\"\r\n";
    }
    return text;
}

void BM_ParseLoopback53Listeners(benchmark::State& state) {
    std::string text = netstatTable(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto listeners = velkaro::parseLoopback53Listeners(text);
        benchmark::DoNotOptimize(listeners);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLoopback53Listeners)
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_ParsePIDNameMap(benchmark::State& state) {
    std::string text = tasklistCSV(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto names = velkaro::parsePIDNameMap(text);
        benchmark::DoNotOptimize(names);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParsePIDNameMap)
    ->Arg(625)
    ->Arg(1250)
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

// Naming every listener of a big scan from a big process table.
void BM_NameListeners(benchmark::State& state) {
    auto listeners = velkaro::parseLoopback53Listeners(netstatTable(100000));
    auto names = velkaro::parsePIDNameMap(tasklistCSV(5000));
    for (auto _ : state) {
        auto copy = listeners;
        velkaro::nameListeners(copy, names, "process42.exe");
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_NameListeners)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
