// The gateway and internet pings. Their output is stored, never read.
#include "netconfig/netconfig.h"
#include "util/process.h"

namespace velkaro {

CommandResult pingHost(const std::string& target) {
    return runCommand("ping", {"-n", "3", target});
}

CommandResult gatewayPingPlaceholder() {
    CommandResult r;
    r.Command = "ping -n 3 <gateway>";
    r.Success = false;
    r.ExitCode = -1;
    r.Error = "default gateway not found";
    return r;
}

}  // namespace velkaro
