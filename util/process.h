// Runs external programs: found on PATH, started directly (never through a
// shell), both output streams captured whole, bounded in time.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "report/records.h"

namespace velkaro {

/// How long one child may run before it is killed with everything it started.
inline constexpr std::chrono::seconds kCommandTimeout{60};
/// How long output is still read after the child itself has exited.
inline constexpr std::chrono::seconds kOutputDrainAfterExit{2};

struct RunLimits {
    std::chrono::milliseconds timeout = kCommandTimeout;
    std::chrono::milliseconds drainAfterExit = kOutputDrainAfterExit;
};

/// Runs `name` with `args` (each reaches the program as exactly one argument)
/// and captures everything into a CommandResult. Never throws.
CommandResult runCommand(const std::string& name, const std::vector<std::string>& args,
                         const RunLimits& limits = {});

}  // namespace velkaro
