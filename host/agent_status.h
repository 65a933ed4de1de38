// The agent's process, version and expected configuration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/records.h"
#include "util/paths.h"
#include "util/process.h"

namespace velkaro {

inline constexpr const char* kAgentListenAddress = "127.0.0.1:53";
inline constexpr const char* kUnknownVersion = "unknown";

/// Whether `tasklist /FI "IMAGENAME eq <procName>"` lists the name.
bool isProcessRunning(const std::string& procName, const RunLimits& limits = {});

/// The agent's installed executable: `agentProcess` in `agentDir`. Empty when
/// `agentProcess` is not a plain file name (a directory part, a drive, "." or
/// "..") or `agentDir` is empty: the version is then never asked for, so that
/// no search path and no other folder can give the program that runs.
std::string agentExecutablePath(const std::string& agentProcess, const std::string& agentDir,
                                PathStyle style);

/// The agent's installed executable (agentExecutablePath) run with
/// "--version": its trimmed standard output, or "unknown" when there is no
/// such file or it fails or prints nothing.
std::string getAgentVersion(const std::string& agentProcess, const std::string& agentDir,
                            const RunLimits& limits = {});

/// Reads a tasklist run: it succeeded and its standard output holds `procName`,
/// compared without letter case, anywhere.
bool taskListShows(const CommandResult& run, std::string_view procName);

/// Reads a "--version" run: trimmed standard output, or "unknown" when the run
/// failed or printed nothing but white space.
std::string agentVersionFrom(const CommandResult& run);

/// Every target's address in order (duplicates kept), or the one upstream
/// (`upstreamServer`, else kDefaultUpstream) when there is no target.
std::vector<std::string> expectedUpstreamResolvers(const std::vector<resolverTarget>& targets,
                                                   const std::string& upstreamServer);

}  // namespace velkaro
