// The parts of the runner both platforms share: the texts of the result.
#include "util/process.h"

#include "util/paths.h"
#include "util/program_path.h"
#include "util/sys.h"

namespace velkaro {

std::string errString(const std::error_code& err) { return err ? err.message() : std::string(); }

std::string commandText(const std::string& name, const std::vector<std::string>& args) {
    std::string out = name;
    for (const auto& a : args) {
        out += ' ';
        out += a;
    }
    return out;
}

std::string exitStatusText(uint32_t status) {
    if (status < 65536) return "exit status " + std::to_string(status);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint32_t v = status; v != 0; v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
    return "exit status 0x" + hex;
}

std::string durationText(std::chrono::milliseconds d) {
    int64_t ms = d.count();
    if (ms < 1000) return std::to_string(ms) + "ms";
    std::string out = std::to_string(ms / 1000);
    if (int64_t frac = ms % 1000; frac != 0) {
        std::string digits = std::to_string(frac);
        digits.insert(0, 3 - digits.size(), '0');
        while (digits.back() == '0') digits.pop_back();
        out += "." + digits;
    }
    return out + "s";
}

std::string timedOutText(std::chrono::milliseconds limit) {
    return "timed out after " + durationText(limit);
}

std::string outputStillOpenText(std::chrono::milliseconds drain) {
    return "output still open " + durationText(drain) + " after the program exited";
}

std::string outputExceededText(size_t limit) {
    std::string size;
    if (limit % (size_t{1} << 20) == 0)
        size = std::to_string(limit >> 20) + " MiB";
    else if (limit % 1024 == 0)
        size = std::to_string(limit >> 10) + " KiB";
    else
        size = std::to_string(limit) + " bytes";
    return "output exceeded " + size + "; the program was stopped";
}

bool appendWithin(std::string& sink, std::string_view data, size_t limit) {
    const size_t room = sink.size() < limit ? limit - sink.size() : 0;
    if (data.size() <= room) {
        sink.append(data);
        return true;
    }
    sink.append(data.substr(0, room));
    return false;
}

std::string unpassableArgumentText(const std::string& name, const std::vector<std::string>& args) {
    if (name.find('\0') != std::string::npos)
        return execErrorText(name, "program name contains a NUL byte");
    for (const auto& a : args)
        if (a.find('\0') != std::string::npos)
            return execErrorText(name, "argument contains a NUL byte: " + quoteName(a));
    return {};
}

std::string findProgramToRun(const std::string& name, CommandResult& r, IsProgramFile isProgram,
                             IsSameFile sameFile) {
    if (!r.Error.empty()) return {};
    const bool windows = nativePathStyle() == PathStyle::windows;
    ProgramSearchEnv env;
    env.path = sys::getEnv("PATH").value_or("");
    if (windows) env.pathext = sys::getEnv("PATHEXT").value_or("");
    env.isProgram = isProgram;
    env.sameFile = sameFile;
    ProgramLookup found = windows ? findProgramWindows(name, env) : findProgramPosix(name, env);
    if (!found.error.empty()) {
        r.Error = found.error;
        return {};
    }
    return found.path;
}

CommandResult newCommandResult(const std::string& name, const std::vector<std::string>& args) {
    CommandResult r;
    r.Command = commandText(name, args);
    r.ExitCode = -1;
    r.Error = unpassableArgumentText(name, args);
    return r;
}

void setExitOutcome(CommandResult& r, uint32_t code, bool drainExpired, const RunLimits& limits) {
    r.ExitCode = code;
    if (drainExpired)
        r.Error = outputStillOpenText(limits.drainAfterExit);
    else if (code != 0)
        r.Error = exitStatusText(code);
    else
        r.Success = true;
}

}  // namespace velkaro
