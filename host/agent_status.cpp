#include "host/agent_status.h"

#include "host/host.h"
#include "util/text.h"

namespace velkaro {

bool taskListShows(const CommandResult& run, std::string_view procName) {
    if (!run.Success) return false;
    return toLower(run.Stdout).find(toLower(procName)) != std::string::npos;
}

bool isProcessRunning(const std::string& procName, const RunLimits& limits) {
    // The filter is one argument; the runner quotes it for the command line.
    return taskListShows(runCommand("tasklist", {"/FI", "IMAGENAME eq " + procName}, limits),
                         procName);
}

std::string agentVersionFrom(const CommandResult& run) {
    if (!run.Success) return kUnknownVersion;
    std::string version = trimSpace(run.Stdout);
    return version.empty() ? kUnknownVersion : version;
}

std::string agentExecutablePath(const std::string& agentProcess, const std::string& agentDir,
                                PathStyle style) {
    if (agentDir.empty() || agentProcess.empty() || agentProcess == "." || agentProcess == "..")
        return {};
    // Either separator and a drive colon, on every platform: the name is an
    // image name, never a path.
    if (agentProcess.find_first_of("\\/:") != std::string::npos) return {};
    return joinPath(agentDir, agentProcess, style);
}

std::string getAgentVersion(const std::string& agentProcess, const std::string& agentDir,
                            const RunLimits& limits) {
    const std::string program = agentExecutablePath(agentProcess, agentDir, nativePathStyle());
    if (program.empty()) return kUnknownVersion;
    // A path, so the runner searches nothing: a program of that name on PATH
    // or in the working directory never runs.
    return agentVersionFrom(runCommand(program, {"--version"}, limits));
}

std::vector<std::string> expectedUpstreamResolvers(const std::vector<resolverTarget>& targets,
                                                   const std::string& upstreamServer) {
    std::vector<std::string> out;
    for (const auto& t : targets) out.push_back(t.Address);
    if (out.empty()) out.push_back(upstreamServer.empty() ? kDefaultUpstream : upstreamServer);
    return out;
}

}  // namespace velkaro
