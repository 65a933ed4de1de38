// Cost of running a trivial program through runCommand, beside the bare
// minimum: posix_spawn of the same file and a wait, with no pipes or search.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "util/process.h"

extern char** environ;

namespace {

const char* trueProgram() {
    static const std::string path = [] {
        for (const char* p : {"/usr/bin/true", "/bin/true"})
            if (::access(p, X_OK) == 0) return std::string(p);
        return std::string("/usr/bin/true");
    }();
    return path.c_str();
}

void BM_BarePosixSpawnAndWait(benchmark::State& state) {
    char* argv[] = {const_cast<char*>("true"), nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, trueProgram(), nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            return;
        }
        int status;
        waitpid(pid, &status, 0);
    }
}

void BM_RunCommandByPath(benchmark::State& state) {
    for (auto _ : state) {
        auto r = velkaro::runCommand(trueProgram(), {});
        if (!r.Success) {
            state.SkipWithError(r.Error.c_str());
            return;
        }
        benchmark::DoNotOptimize(r);
    }
}

void BM_RunCommandByName(benchmark::State& state) {
    for (auto _ : state) {
        auto r = velkaro::runCommand("true", {});
        if (!r.Success) {
            state.SkipWithError(r.Error.c_str());
            return;
        }
        benchmark::DoNotOptimize(r);
    }
}

void BM_RunCommandCapture64KiB(benchmark::State& state) {
    const std::vector<std::string> args = {"-c", "65536", "/dev/zero"};
    for (auto _ : state) {
        auto r = velkaro::runCommand("head", args);
        if (r.Stdout.size() != 65536) {
            state.SkipWithError(r.Error.c_str());
            return;
        }
    }
}

}  // namespace

BENCHMARK(BM_BarePosixSpawnAndWait)->UseRealTime();
BENCHMARK(BM_RunCommandByPath)->UseRealTime();
BENCHMARK(BM_RunCommandByName)->UseRealTime();
BENCHMARK(BM_RunCommandCapture64KiB)->UseRealTime();

BENCHMARK_MAIN();
