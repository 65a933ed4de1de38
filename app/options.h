// The command line: options, slash forms, help and the settled mode.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velkaro {

struct Options {
    std::string out = "results.yaml";
    std::string canary;
    std::string agentProcess = "quellbox.exe";
    std::string agentDir = "C:\\Program Files\\Velkaro\\Quellbox";
    std::string internetHost = "8.8.8.8";
    std::string apiHosts;
    std::string resolverTargets;
    std::string mode = "silent";
    bool monitor = false;
    bool silent = false;
    bool overwrite = false;
};

/// The outcome of reading the command line.
struct CommandLine {
    Options options;
    bool verbose = false;
    /// Set when the process must end now (help: 0, error: 2) after writing
    /// `stdoutText` and `stderrText`.
    std::optional<int> exitCode;
    std::string stdoutText;
    std::string stderrText;
};

/// Reads the arguments after the program name.
CommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace velkaro
