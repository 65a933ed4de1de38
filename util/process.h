// Runs external programs: found on PATH, started directly (never through a
// shell), both output streams captured up to a limit, bounded in time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/command_result.h"

namespace velkaro {

/// How long one child may run before it is killed with everything it started.
inline constexpr std::chrono::seconds kCommandTimeout{60};
/// How long output is still read after the child itself has exited.
inline constexpr std::chrono::seconds kOutputDrainAfterExit{2};

/// How much of each output stream is kept; a child that writes more is stopped.
inline constexpr size_t kOutputLimit = size_t{64} << 20;

struct RunLimits {
    std::chrono::milliseconds timeout = kCommandTimeout;
    std::chrono::milliseconds drainAfterExit = kOutputDrainAfterExit;
    size_t outputLimit = kOutputLimit;
};

/// Runs `name` with `args` (each reaches the program as exactly one argument)
/// and captures everything into a CommandResult. Never throws.
CommandResult runCommand(const std::string& name, const std::vector<std::string>& args,
                         const RunLimits& limits = {});

/// Empty text when there is no error, else the error's description.
std::string errString(const std::error_code& err);

/// The Command field: the name, then each argument after one space, unquoted.
std::string commandText(const std::string& name, const std::vector<std::string>& args);

/// "exit status N": decimal below 65536, else "0x" and lower-case hex.
std::string exitStatusText(uint32_t status);

/// A duration as the runner's texts show it: "60s", "1.5s", "250ms".
std::string durationText(std::chrono::milliseconds d);

/// "timed out after 60s".
std::string timedOutText(std::chrono::milliseconds limit);

/// "output still open 2s after the program exited".
std::string outputStillOpenText(std::chrono::milliseconds drain);

/// "output exceeded 64 MiB; the program was stopped".
std::string outputExceededText(size_t limit);

/// Appends `data` to `sink` up to `limit` bytes in all; false when some of it
/// did not fit.
bool appendWithin(std::string& sink, std::string_view data, size_t limit);

/// The error text when `name` or an argument cannot be passed to a program at
/// all (a NUL byte); empty when every one can.
std::string unpassableArgumentText(const std::string& name, const std::vector<std::string>& args);

/// The result of a run not yet started: its Command text, ExitCode -1, and
/// the unpassableArgumentText as its Error (then it must not be started).
CommandResult newCommandResult(const std::string& name, const std::vector<std::string>& args);

/// A runner's test of the file system: is `path` a file this system can start.
using IsProgramFile = bool (*)(const std::string& path);
/// A runner's test of the file system: do both paths name the very same file.
using IsSameFile = bool (*)(const std::string& a, const std::string& b);

/// The start both runners share, after newCommandResult: the PATH search by
/// this platform's rules (PATHEXT too on Windows) with the runner's file
/// tests. Returns the file to start, or empty text when the run must not
/// start; r.Error then says why.
std::string findProgramToRun(const std::string& name, CommandResult& r, IsProgramFile isProgram,
                             IsSameFile sameFile);

/// Records how a child that exited with `code` ended: a success only with
/// code 0 and all of its output read before the drain time ran out.
void setExitOutcome(CommandResult& r, uint32_t code, bool drainExpired, const RunLimits& limits);

}  // namespace velkaro
