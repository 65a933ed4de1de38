// What one run of an external program left behind. The runner fills it; the
// report carries it as it is.
#pragma once

#include <cstdint>
#include <string>

namespace velkaro {

struct CommandResult {
    std::string Command;
    bool Success = false;
    int64_t ExitCode = 0;
    std::string Error;
    std::string Stdout;
    std::string Stderr;
};

/// The text a reader takes from a tool: its standard output, or its standard
/// error when the standard output is empty.
inline const std::string& toolText(const CommandResult& run) {
    return run.Stdout.empty() ? run.Stderr : run.Stdout;
}

}  // namespace velkaro
