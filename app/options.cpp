#include "app/options.h"

#include <array>

#include "util/program_path.h"
#include "util/text.h"

namespace velkaro {

namespace {

struct OptionDef {
    std::string_view name;
    std::string Options::*text = nullptr;  ///< set for text options
    bool Options::*flag = nullptr;         ///< set for boolean options
    std::string_view usage;  ///< kept with the option; the help text does not print it
};

const std::array<OptionDef, 11> kOptionDefs{{
    {"out", &Options::out, nullptr, "output YAML path"},
    {"canary", &Options::canary, nullptr, "canary FQDN for DNS lookup"},
    {"agent-process", &Options::agentProcess, nullptr, "agent process name"},
    {"agent-dir", &Options::agentDir, nullptr, "agent installation directory"},
    {"internet-host", &Options::internetHost, nullptr, "public host to ping"},
    {"api-hosts", &Options::apiHosts, nullptr,
     "comma-separated API hostnames to test via DNS + TLS:443"},
    {"resolver-targets", &Options::resolverTargets, nullptr,
     "comma-separated address=servername pairs for resolver TLS checks on 443"},
    {"mode", &Options::mode, nullptr,
     "run mode: silent or monitor (monitor prints progress steps)"},
    {"monitor", nullptr, &Options::monitor, "shortcut for -mode monitor"},
    {"silent", nullptr, &Options::silent, "shortcut for -mode silent"},
    {"overwrite", nullptr, &Options::overwrite,
     "overwrite output file instead of auto-suffixing when it exists"},
}};

const OptionDef* findOption(std::string_view name) {
    for (const auto& def : kOptionDefs)
        if (def.name == name) return &def;
    return nullptr;
}

std::optional<bool> parseBool(std::string_view v) {
    for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
        if (v == t) return true;
    for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
        if (v == f) return false;
    return std::nullopt;
}

// Under Unicode simple case folding no letter outside ASCII shares a class with
// the letters of "monitor", so an ASCII comparison is exact here.
bool isMonitorMode(std::string_view mode) { return equalsIgnoringASCIICase(mode, "monitor"); }

CommandLine helpExit() {
    CommandLine cl;
    cl.exitCode = 0;
    cl.stdoutText = kHelpText;
    return cl;
}

CommandLine errorExit(const std::string& line) {
    CommandLine cl;
    cl.exitCode = 2;
    cl.stderrText = line + "\n";
    cl.stdoutText = kHelpText;
    return cl;
}

}  // namespace

const std::string_view kHelpText =
    "velkarodiag.exe - Velkaro diagnostics\n\n"
    "This tool runs several tests related to the Velkaro agent and outputs a resulting YAML "
    "file to share with the Velkaro Support Team.\n\n"
    "Usage:\n  velkarodiag.exe [options]\n\n"
    "Options:\n"
    "  -mode monitor   enable progress output (same as -monitor)\n"
    "  -monitor        shortcut for monitor mode\n"
    "  -silent         shortcut for silent mode\n"
    "  -overwrite      overwrite output file if it exists\n"
    "  -out <path>     output YAML path (default results.yaml)\n"
    "  /? /h /help     show this help\n";

Options defaultOptions() {
    Options o;
    o.canary = VELKARO_DEFAULT_CANARY;
    o.apiHosts = VELKARO_DEFAULT_API_HOSTS;
    o.resolverTargets = VELKARO_DEFAULT_RESOLVER_TARGETS;
    return o;
}

bool hasSlashHelp(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        std::string t = toLower(trimSpace(a));
        if (t == "/?" || t == "/h" || t == "/help") return true;
    }
    return false;
}

std::string slashModeOf(std::string_view arg) {
    const std::string t = toLower(arg);
    if (t == "/m" || t == "/monitor") return "monitor";
    if (t == "/s" || t == "/silent") return "silent";
    return {};
}

std::string detectSlashMode(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (std::string mode = slashModeOf(a); !mode.empty()) return mode;
    }
    return {};
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    if (hasSlashHelp(args)) return helpExit();

    CommandLine cl;
    cl.options = defaultOptions();
    Options& o = cl.options;

    size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        // A slash form is read by the slash scan below; the options go on
        // after it, so "/m -out X" still writes to X.
        if (!slashModeOf(arg).empty()) {
            ++i;
            continue;
        }
        // Any other word without a leading dash, or a dash alone, ends the options.
        if (arg.size() < 2 || arg[0] != '-') break;
        size_t dashes = 1;
        if (arg[1] == '-') {
            if (arg.size() == 2) {
                ++i;  // "--" is consumed and ends the options
                break;
            }
            dashes = 2;
        }
        std::string_view name = std::string_view(arg).substr(dashes);
        if (name[0] == '-' || name[0] == '=') return errorExit("bad flag syntax: " + arg);
        ++i;

        std::optional<std::string_view> attached;
        if (auto eq = name.find('='); eq != std::string_view::npos) {
            attached = name.substr(eq + 1);
            name = name.substr(0, eq);
        }

        const OptionDef* def = findOption(name);
        if (def == nullptr) {
            if (name == "h" || name == "help") return helpExit();
            return errorExit("flag provided but not defined: -" + std::string(name));
        }
        if (def->flag != nullptr) {
            bool v = true;
            if (attached) {
                auto parsed = parseBool(*attached);
                if (!parsed)
                    return errorExit("invalid boolean value " + quoteName(*attached) + " for -" +
                                     std::string(name) + ": parse error");
                v = *parsed;
            }
            o.*(def->flag) = v;
            continue;
        }
        if (attached) {
            o.*(def->text) = std::string(*attached);
        } else if (i < args.size()) {
            o.*(def->text) = args[i++];  // taken whatever it looks like
        } else {
            return errorExit("flag needs an argument: -" + std::string(name));
        }
    }

    // Later steps override earlier ones: -silent beats -monitor, which beats
    // a slash form, which beats -mode.
    cl.mode = o.mode;
    if (std::string slash = detectSlashMode(args); !slash.empty()) cl.mode = slash;
    if (o.monitor) cl.mode = "monitor";
    if (o.silent) cl.mode = "silent";
    cl.verbose = isMonitorMode(cl.mode);
    return cl;
}

}  // namespace velkaro
