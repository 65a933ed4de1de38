#include "app/options.h"

namespace velkaro {

// Placeholder until the full parser lands: -monitor / /m and -out PATH.
CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    cl.options.canary = VELKARO_DEFAULT_CANARY;
    cl.options.apiHosts = VELKARO_DEFAULT_API_HOSTS;
    cl.options.resolverTargets = VELKARO_DEFAULT_RESOLVER_TARGETS;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-monitor" || a == "/m") cl.verbose = true;
        if (a == "-out" && i + 1 < args.size()) cl.options.out = args[++i];
        if (a == "-canary" && i + 1 < args.size()) cl.options.canary = args[++i];
        if (a == "-internet-host" && i + 1 < args.size()) cl.options.internetHost = args[++i];
        if (a == "-api-hosts" && i + 1 < args.size()) cl.options.apiHosts = args[++i];
        if (a == "-resolver-targets" && i + 1 < args.size()) cl.options.resolverTargets = args[++i];
        if (a == "-agent-dir" && i + 1 < args.size()) cl.options.agentDir = args[++i];
        if (a == "-agent-process" && i + 1 < args.size()) cl.options.agentProcess = args[++i];
    }
    return cl;
}

}  // namespace velkaro
