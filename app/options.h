// The command line: options, slash forms, help and the settled mode.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

/// The option values. `canary`, `api-hosts` and `resolver-targets` default to
/// deployment settings compiled into the program; `defaultOptions()` fills them.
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

    friend bool operator==(const Options&, const Options&) = default;
};

/// Every option at its default, the deployment's host names included.
Options defaultOptions();

/// The outcome of reading the command line.
struct CommandLine {
    Options options;
    /// The effective mode: `mode`, overridden by a slash form, then by
    /// -monitor, then by -silent.
    std::string mode;
    bool verbose = false;
    /// Set when the process must end now (help: 0, error: 2) after writing
    /// `stderrText` and then `stdoutText`.
    std::optional<int> exitCode;
    std::string stdoutText;
    std::string stderrText;
};

/// The help text, printed for /?, /h, /help, -h, -help and after an error.
extern const std::string_view kHelpText;

/// True when any argument, trimmed and lower-cased, is "/?", "/h" or "/help".
bool hasSlashHelp(const std::vector<std::string>& args);

/// "monitor" for "/m" or "/monitor", "silent" for "/s" or "/silent"
/// (lower-cased, not trimmed); empty text for any other argument.
std::string slashModeOf(std::string_view arg);

/// "monitor" or "silent" for the first argument that is (lower-cased, not
/// trimmed) "/m", "/monitor", "/s" or "/silent"; empty text when none is.
std::string detectSlashMode(const std::vector<std::string>& args);

/// Reads the arguments after the program name (UTF-8, but any bytes are
/// accepted) and settles the mode. Option parsing passes over the slash mode
/// forms and stops at the first other word, a lone dash or "--".
CommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace velkaro
