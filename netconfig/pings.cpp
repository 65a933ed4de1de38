// The gateway and internet pings. Their output is stored, never read.
#include "netconfig/netconfig.h"
#include "util/error_text.h"
#include "util/process.h"

namespace velkaro {

namespace {

// Shared by the real run and the not-run records, so both carry the same arguments.
std::vector<std::string> pingArgs(const std::string& target) { return {"-n", "3", target}; }

}  // namespace

CommandResult pingHost(const std::string& target) { return runCommand("ping", pingArgs(target)); }

CommandResult pingNotRun(const std::string& target, const std::string& failure) {
    return commandNotRun("ping", pingArgs(target), failure);
}

// The literal text "<gateway>" takes the target's position in the argument list.
CommandResult gatewayPingPlaceholder() {
    return commandNotRun("ping", pingArgs("<gateway>"), "default gateway not found");
}

// Only IPConfigRaw is set, to the failure text; the lists derived from it keep their defaults.
NetworkDiagnostics ipconfigNotRead(const std::string& failure) {
    NetworkDiagnostics net;
    net.IPConfigRaw = errorText(failure);
    return net;
}

}  // namespace velkaro
