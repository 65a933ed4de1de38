// velkarodiag with one piece of work that never returns, for the test that
// the process still writes its report at the run's limit and ends:
//   stuck_run LIMIT_MS [velkarodiag options...]
// The agent folder check hangs, as on a share that stopped answering.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/driver.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc < 2) {
        std::cerr << "usage: stuck_run LIMIT_MS [options...]\n";
        return 2;
    }
    velkaro::RunSettings settings;
    settings.timeLimit = std::chrono::milliseconds(std::stoll(argv[1]));
    settings.work.artifacts = [](const std::string&) -> velkaro::AgentArtifacts {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    };
    std::vector<std::string> args(argv + 2, argv + argc);
    return velkaro::velkarodiagMain(args, std::cout, std::cerr, settings);
}
