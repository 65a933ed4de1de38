#include "util/process.h"

namespace velkaro {

// Placeholder until the POSIX runner lands: reports every program as missing.
CommandResult runCommand(const std::string& name, const std::vector<std::string>& args,
                         const RunLimits&) {
    CommandResult r;
    r.Command = name;
    for (const auto& a : args) r.Command += " " + a;
    r.ExitCode = -1;
    r.Error = "exec: \"" + name + "\": executable file not found in %PATH%";
    return r;
}

}  // namespace velkaro
